// The Web Interface on the GUI thread's side: a 2 KB state delta broadcast to
// 8 connected clients (encoded once), set against encoding it alone and
// against encoding it and waking one idle thread; replacing
// an unchanged 50 KB state, set against copying it alone; and stop with
// clients connected (goal 1.0 s at most whatever their number).
// Goals: broadcast at most 20 us, replace at most 0.5 ms.
#include "remote_server_fixture.h"

#include "remote/remote_protocol.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

namespace rp = remote_protocol;
using Json = rp::Json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A delta of about 2 KB: player readings and a changed panel row.
Json delta_2kb()
{
    Json changes = Json::object();
    for (int i = 0; i < 24; ++i)
        changes["player"]["reading_" + std::to_string(i)] = 1234.5 + i;
    for (int i = 0; i < 12; ++i)
        changes["panel"]["row_" + std::to_string(i)] = {{"station", "Radio Station " + std::to_string(i)},
                                                         {"language", "German"}, {"power_kw", 100}};
    return rp::make_delta(1234, changes);
}

// A state of about 50 KB in the shape the session's readings have.
Json state_50kb()
{
    Json state = Json::object();
    for (int i = 0; i < 40; ++i)
        state["player"]["setting_" + std::to_string(i)] = i % 3 ? Json(i * 0.25) : Json("mode " + std::to_string(i));
    for (int i = 0; i < 460; ++i)
        state["database"]["rows"].push_back({{"frequency", 531 + 9 * i}, {"station", "Station " + std::to_string(i)},
                                             {"country", "D"}, {"language", "German"}, {"power", 10.5},
                                             {"on_carrier", i % 2 == 0}});
    for (int i = 0; i < 30; ++i)
        state["overview"]["mode_" + std::to_string(i)] = {{"contrast", 0.5}, {"hidden", Json::array({1, 2, 3})}};
    return state;
}

// CPU time of the calling thread: what the GUI thread spends, without the
// time it waits for a core on a busy machine.
double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Idle threads waiting for work, as the server's own wait between deltas.
struct IdleThreads {
    boost::asio::io_context ioc;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(ioc);
    std::vector<std::thread> threads;
    IdleThreads()
    {
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([this] { ioc.run(); });
    }
    ~IdleThreads()
    {
        work.reset();
        for (auto& t : threads)
            t.join();
    }
};

// Paced as the session broadcasts (a few times a second, not back to back):
// the clients' writers have caught up before the next delta. Peers in the same
// run: encoding the delta alone, and encoding it and waking one idle thread,
// the least that hands a message to the network.
void BM_BroadcastDelta2KbTo8Clients(benchmark::State& state)
{
    bench_remote::Server s;
    bench_remote::Readers readers(s, 8);
    IdleThreads idle;
    const Json delta = delta_2kb();
    double own = 0;
    double own_cpu = 0;
    double encode = 0;
    double encode_wake = 0;
    double encode_wake_cpu = 0;
    const auto pause = [&] {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        state.ResumeTiming();
    };
    for (auto _ : state) {
        auto t0 = Clock::now();
        double c0 = thread_seconds();
        s.server->broadcast(delta);
        own += seconds_since(t0);
        own_cpu += thread_seconds() - c0;
        t0 = Clock::now();
        benchmark::DoNotOptimize(rp::encode(delta));
        encode += seconds_since(t0);
        pause();
        t0 = Clock::now();
        c0 = thread_seconds();
        benchmark::DoNotOptimize(rp::encode(delta));
        boost::asio::post(idle.ioc, [] {});
        encode_wake += seconds_since(t0);
        encode_wake_cpu += thread_seconds() - c0;
        pause();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(rp::encode(delta).size());
    state.counters["us_per_broadcast"] = own / n * 1e6;
    state.counters["cpu_us_per_broadcast"] = own_cpu / n * 1e6;
    state.counters["cpu_us_encode_and_wake"] = encode_wake_cpu / n * 1e6;
    state.counters["vs_encode"] = own / encode;
    state.counters["vs_encode_and_wake"] = own / encode_wake;
    state.counters["cpu_vs_encode_and_wake"] = own_cpu / encode_wake_cpu;
    s.server->stop("exit");
}
BENCHMARK(BM_BroadcastDelta2KbTo8Clients)->UseRealTime()->Iterations(4000)->Unit(benchmark::kMicrosecond);

void BM_ReplaceUnchanged50KbState(benchmark::State& state)
{
    const Json reading = state_50kb();
    rp::State remote_state(reading);
    double own = 0;
    double bound = 0;
    for (auto _ : state) {
        Json fresh = reading;
        auto t0 = Clock::now();
        if (remote_state.replace(std::move(fresh)))
            state.SkipWithError("an unchanged state made a delta");
        own += seconds_since(t0);
        t0 = Clock::now();
        Json copy = reading;
        benchmark::DoNotOptimize(copy);
        bound += seconds_since(t0);
    }
    state.counters["bytes"] = static_cast<double>(rp::encode(reading).size());
    state.counters["ms_per_replace"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_copy"] = own / bound;
}
BENCHMARK(BM_ReplaceUnchanged50KbState)->UseRealTime()->Unit(benchmark::kMicrosecond);

// stop with N reading clients; the second argument 0: clients that never
// read, which stop waits for until its one-second deadline.
void BM_Stop(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool reading = state.range(1) != 0;
    for (auto _ : state) {
        bench_remote::Server s;
        bench_remote::Readers readers(s, count, reading);
        const auto t0 = Clock::now();
        s.server->stop("exit");
        state.SetIterationTime(seconds_since(t0));
    }
}
BENCHMARK(BM_Stop)
    ->Args({0, 1})->Args({8, 1})->Args({64, 1})->Args({10, 0})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
