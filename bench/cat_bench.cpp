// The CAT serial output on a pseudo-terminal. A tick with nothing changed
// reads the line once and builds its lines without writing or allocating;
// it is set against an empty tick (no port) and against its lower bound, the
// look at the line alone (one poll). The command reader takes 1 MB of random
// bytes, set against one pass that only looks at each byte.
#include "base/helpers_dates.h"
#include "player/cat_serial_port.h"

#include "pseudo_terminal.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>

#include <poll.h>

namespace {

std::atomic<long> allocations{0};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const auto kDate = helpers::string_to_date("2024-01-31 23:59:59.000000");
const std::optional<std::string> kAm = "AM";

void BM_UnchangedTick(benchmark::State& state)
{
    Pty pty;
    cat_serial_port::CatSerialPort port(pty.name(), "RadioLog");
    if (!port.get_state()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    port.send(kDate, 531, 12.4, kAm, 37.9);
    pty.read();
    const int fd = ::open(pty.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    double own = 0, empty = 0, bound = 0;
    long allocated = 0;
    for (auto _ : state) {
        const long before = allocations.load();
        auto t0 = Clock::now();
        port.send(kDate, 531, 12.4, kAm, 37.9);
        own += seconds_since(t0);
        allocated += allocations.load() - before;
        t0 = Clock::now();
        cat_serial_port::send(kDate, 531, 12.4, kAm, 37.9);  // no port open
        empty += seconds_since(t0);
        t0 = Clock::now();
        pollfd p{fd, POLLIN, 0};
        benchmark::DoNotOptimize(::poll(&p, 1, 0));
        bound += seconds_since(t0);
    }
    ::close(fd);
    if (!pty.read().empty())
        state.SkipWithError("an unchanged tick wrote");
    state.counters["us_per_tick"] = own / double(state.iterations()) * 1e6;
    state.counters["allocations_per_tick"] = double(allocated) / double(state.iterations());
    state.counters["vs_empty_tick"] = own / empty;
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_UnchangedTick)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CommandReader(benchmark::State& state)
{
    std::vector<unsigned char> bytes(1 << 20);
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    double own = 0, bound = 0;
    for (auto _ : state) {
        std::string command;
        long acted = 0;
        auto t0 = Clock::now();
        for (const unsigned char b : bytes)
            acted += cat_serial_port::take_command_byte(command, b);
        own += seconds_since(t0);
        benchmark::DoNotOptimize(acted);
        long ends = 0;
        t0 = Clock::now();
        for (const unsigned char b : bytes) {
            benchmark::DoNotOptimize(b);
            ends += b == ';';
        }
        bound += seconds_since(t0);
        benchmark::DoNotOptimize(ends);
    }
    state.counters["MB_per_s"] = double(bytes.size()) * double(state.iterations()) / own / 1e6;
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_CommandReader)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
