// ostrelalib: reader throughput against plain pread of the same file, and
// the per-sample loops in samples per second.
#include "ostrelalib.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each file is 268435456 bytes whatever its kind, and BLOCK_BYTES cuts it into 1024 blocks of at
// most 262144 bytes; pass_units rounds to whole units and blocks.
constexpr std::size_t FILE_BYTES = std::size_t{256} << 20;
constexpr std::size_t BLOCK_BYTES = std::size_t{256} << 10;

// A unit is the smallest piece the readers are asked for: value_size bytes in the file become
// floats_per_unit floats in the output. For linrad18, 9 bytes are 72 bits and give 4 floats, so 18
// bits each. Output buffers must be sized with floats_per_unit, file offsets with value_size.
struct Kind {
    const char* name;
    std::uint8_t value_size;
    std::uint8_t value_type;
    std::size_t floats_per_unit;
};

// The row order is the "kind" argument of BM_read, and reader_args loops over a fixed count of 4,
// so a row added here also needs that bound raised. The name doubles as the file name inside the
// folder of Files and must stay unique.
constexpr Kind KINDS[] = {
    {"pcm16", 2, 0, 1},
    {"pcm24", 3, 0, 1},
    {"linrad18", 9, 1, 4},
    {"float", 4, 2, 1},
};

// One recording per kind in a private folder, removed at exit.
class Files {
public:
    Files()
    {
        // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
        // string and dir_ is taken from it after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrelalib-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // A fixed seed gives the same bytes on every run, so results from different runs compare
        // the same data.
        std::mt19937 rng(1);
        std::vector<std::uint8_t> bytes(FILE_BYTES);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng() >> 7);
        // finite float32 samples for the float kind: sign/exponent bytes kept small
        std::vector<std::uint8_t> floats = bytes;
        // Byte 3 of a little-endian float32 holds the sign and the upper seven exponent bits.
        // Keeping the sign and forcing 0x3E leaves a biased exponent of 124 or 125, depending on
        // the top bit of byte 2, so magnitudes lie from 0.125 up to just below 0.5 and no NaN or
        // infinity can occur.
        for (std::size_t i = 3; i < floats.size(); i += 4)
            floats[i] = (floats[i] & 0x80) | 0x3E;
        for (const auto& k : KINDS) {
            const auto path = dir_ / k.name;
            std::ofstream out(path, std::ios::binary);
            const auto& src = k.value_type == 2 ? floats : bytes;
            out.write(reinterpret_cast<const char*>(src.data()), static_cast<std::streamsize>(src.size()));
        }
    }
    ~Files()
    {
        // The error_code overload keeps remove_all from throwing on a file system error, which
        // inside a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const Kind& k) const { return (dir_ / k.name).string(); }

private:
    std::filesystem::path dir_;
};

const Files& files()
{
    // Built on the first call, which BM_read makes ahead of its timed loop, so generating the
    // files is not measured. Later calls share the same folder until static destruction removes
    // it.
    static const Files f;
    return f;
}

// Drops the file's pages from the page cache.
const char* drop_cache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "none";
    fdatasync(fd);  // dirty pages are never dropped
    // the file's own pages first; the whole page cache only if that fails
    const char* how = "none";
    // A length of 0 means up to the end of the file. posix_fadvise returns the error number itself
    // and does not set errno, so comparing with 0 is the whole check.
    if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) {
        how = "fadvise_dontneed";
    } else if (FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        const bool written = std::fputs("1\n", f) >= 0;
        // fclose stands first in the condition so that the stream is closed even when fputs
        // failed. The two bytes may sit in the stdio buffer until then, so a write refused by the
        // kernel can show up here for the first time.
        if (std::fclose(f) == 0 && written)
            how = "drop_caches";
    }
    ::close(fd);
    // The result points to a string literal, so the caller may keep it for its label after this
    // call.
    return how;
}

std::size_t block_units(const Kind& k)
{
    // Rounds down to whole units: 262144 / 3 gives 87381 units for pcm24, a block of 262143 bytes,
    // so no unit is split between two blocks.
    return BLOCK_BYTES / k.value_size;
}

std::size_t pass_units(const Kind& k)
{
    // Rounds down to whole blocks so that every read is full size. For pcm24, 89478485 units hold
    // 1024 blocks of 87381, and the last 1024 bytes of the file are left unread. Throughput must
    // therefore be computed from this value and not from FILE_BYTES.
    return FILE_BYTES / k.value_size / block_units(k) * block_units(k);
}

// Plain pread of the same blocks: the lower bound the readers are held to.
double pread_pass(const std::string& path, const Kind& k)
{
    // Static and initialised ahead of the clock, so allocating the buffer and first touching its
    // pages stay out of the measured time. Opening and closing the file are inside it, as they are
    // for reader_pass.
    static std::vector<std::uint8_t> buffer(BLOCK_BYTES);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t block = block_units(k) * k.value_size;
    const std::size_t end = pass_units(k) * k.value_size;
    for (std::size_t pos = 0; pos < end; pos += block) {
        std::size_t done = 0;
        // pread may return fewer bytes than asked for, so the block is filled in steps. End of
        // file and errors both abort, and a failed open ends here too because its descriptor of -1
        // makes pread fail.
        while (done < block) {
            const ssize_t n = pread(fd, buffer.data() + done, block - done, static_cast<off_t>(pos + done));
            if (n <= 0)
                std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// BM_read casts its first argument to this type, so the order of the enumerators is what 0, 1 and
// 2 mean in the benchmark names.
enum class Reader { sync, read_ahead, plan };

// One pass over the same blocks as pread_pass, from open to close, so the set-up and shutdown of a
// reader count towards its time. The caller provides room in out for one block, block_units(k) *
// k.floats_per_unit floats, and each read overwrites the previous one.
void reader_pass(Reader reader, const std::string& path, const Kind& k, std::vector<float>& out)
{
    const std::size_t units = block_units(k);
    const std::size_t block = units * k.value_size;
    const std::size_t end = pass_units(k) * k.value_size;
    std::uint32_t status = 0;
    switch (reader) {
    case Reader::sync: {
        or_io_file* h = io_file_open(path.c_str(), k.value_size, k.value_type);
        for (std::size_t pos = 0; pos < end; pos += block)
            if (!io_file_read(h, pos, units, out.data(), &status))
                std::abort();
        io_file_close(h);
        break;
    }
    case Reader::read_ahead: {
        or_asyncio_file* h = asyncio_file_open(path.c_str(), 0, k.value_size, k.value_type, units, 4);
        for (std::size_t pos = 0; pos < end; pos += block)
            if (!asyncio_file_read(h, pos, units, out.data(), &status))
                std::abort();
        asyncio_file_close(h);
        break;
    }
    case Reader::plan: {
        // The whole list of blocks is built up front, and building it is part of the timed pass.
        // Reads then name a block by its index in the list instead of by byte offset, and the list
        // outlives the handle.
        std::vector<or_plan_entry_t> plan;
        for (std::size_t pos = 0; pos < end; pos += block)
            plan.push_back({pos, static_cast<std::uint32_t>(units), 0});
        or_planio_file* h = planio_file_open(path.c_str(), k.value_size, k.value_type, plan.data(), plan.size(), 4);
        for (std::size_t i = 0; i < plan.size(); ++i)
            if (planio_file_read(h, i, out.data(), &status) == 0)
                std::abort();
        planio_file_close(h);
        break;
    }
    }
    benchmark::DoNotOptimize(out.data());
}

// Args: reader, kind index, cold (1: the file's pages dropped before each pass).
void BM_read(benchmark::State& state)
{
    const auto reader = static_cast<Reader>(state.range(0));
    const Kind& k = KINDS[state.range(1)];
    const bool cold = state.range(2) != 0;
    const std::string path = files().path(k);
    std::vector<float> out(block_units(k) * k.floats_per_unit);
    const char* cache = "page_cache";
    // Sums the pread passes, one for each iteration. The ratio below is their mean times the
    // iterations over the reader's total time, so above 1 the reader is the faster one: five
    // passes of 0.1 s against 0.625 s of reading give 0.1 * 5 / 0.625 = 0.8.
    double pread_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            cache = drop_cache(path);
        // Run inside the paused section right before the reader, so both see similar machine
        // conditions. It also fills the page cache: a warm run relies on that, while a cold run
        // has to drop the pages a second time before the reader starts.
        pread_seconds += pread_pass(path, k);
        if (cold)
            drop_cache(path);
        state.ResumeTiming();
        reader_pass(reader, path, k, out);
    }
    const double bytes = static_cast<double>(pass_units(k) * k.value_size);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.counters["pread_MB/s"] = bytes / 1e6 * static_cast<double>(state.iterations()) / pread_seconds;
    state.SetLabel(std::string(k.name) + (cold ? " cold " : " ") + cache);
    // the ratio is computed from the wall time of the reader passes
    state.counters["ratio_to_pread"] = benchmark::Counter(
        pread_seconds / static_cast<double>(state.iterations()), benchmark::Counter::kIsIterationInvariantRate);
}

// Registers 2 * 3 * 4 = 24 combinations. The values in Args must keep the order in which BM_read
// takes them with range(0) to range(2), and ArgNames must follow the same order.
void reader_args(benchmark::internal::Benchmark* b)
{
    for (int cold : {0, 1})
        for (int reader : {0, 1, 2})
            for (int kind = 0; kind < 4; ++kind)
                b->Args({reader, kind, cold});
    b->ArgNames({"reader", "kind", "cold"});
    // With real time the rates divide by elapsed time. CPU time would leave out the waiting for
    // the disk and make cold reads look faster than they are.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
BENCHMARK(BM_read)->Apply(reader_args);

constexpr int BLOCK_SAMPLES = 65536;

// Seeded with a constant, so each benchmark gets the same samples on every run. std::complex<T> is
// laid out as two consecutive T, real part first, which is what lets the callers pass the data as
// a plain T pointer.
template <class T>
std::vector<std::complex<T>> noise(std::size_t n)
{
    std::mt19937 rng(2);
    std::normal_distribution<T> g;
    std::vector<std::complex<T>> x(n);
    for (auto& v : x)
        v = {g(rng), g(rng)};
    return x;
}

void BM_mixer32(benchmark::State& state)
{
    auto x = noise<float>(BLOCK_SAMPLES);
    float re = 1, im = 0;
    for (auto _ : state) {
        mixer32(reinterpret_cast<float*>(x.data()), BLOCK_SAMPLES, 0.0123, &re, &im);
        // Makes the compiler assume that all memory is read here, so the writes into x count as
        // used and cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(BLOCK_SAMPLES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_mixer32);

void BM_mixer64(benchmark::State& state)
{
    auto x = noise<double>(BLOCK_SAMPLES);
    double re = 1, im = 0;
    for (auto _ : state) {
        mixer64(reinterpret_cast<double*>(x.data()), BLOCK_SAMPLES, 0.0123, &re, &im);
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(BLOCK_SAMPLES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_mixer64);

void BM_pll_core(benchmark::State& state)
{
    const auto source = noise<double>(BLOCK_SAMPLES);
    auto x = source;
    double freq = 0.001, phase = 0, diff = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The input is passed as writable memory, so each iteration starts again from the
        // untouched source, with the copy kept out of the timing. The values of freq, phase and
        // diff are not reset and carry over from one iteration to the next.
        x = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(pll_core(reinterpret_cast<double*>(x.data()), BLOCK_SAMPLES, 1e-4, 0.02,
                                          &freq, &phase, &diff, 1));
    }
    state.counters["samples/s"] = benchmark::Counter(BLOCK_SAMPLES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_pll_core);

void BM_pll_core_passive(benchmark::State& state)
{
    // The input is const here and the output goes to vco, so unlike in BM_pll_core nothing has to
    // be restored between iterations and the timing is never paused.
    const auto x = noise<double>(BLOCK_SAMPLES);
    std::vector<std::complex<double>> vco(BLOCK_SAMPLES);
    double freq = 0.001, phase = 0, diff = 0;
    for (auto _ : state) {
        pll_core_passive(reinterpret_cast<const double*>(x.data()), BLOCK_SAMPLES, 1e-4, &freq, &phase, &diff,
                         reinterpret_cast<double*>(vco.data()));
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(BLOCK_SAMPLES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_pll_core_passive);

// Args: bits (states = 2^bits), predictor order.
void BM_fm_split_sequence(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const int order = static_cast<int>(state.range(1));
    const int size = 20000;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    std::vector<double> p0(size), p1(size), q0(size), q1(size), c1(order, 0.3), c2(order, -0.2);
    // The comma operators fix the order of the draws, so the seed alone determines the four input
    // arrays.
    for (int i = 0; i < size; ++i)
        p0[i] = u(rng), p1[i] = u(rng), q0[i] = u(rng), q1[i] = u(rng);
    std::vector<std::uint8_t> pick(size);
    for (auto _ : state)
        if (fm_split_sequence(p0.data(), p1.data(), q0.data(), q1.data(), size, c1.data(), c2.data(), order,
                              1.0, 0.5, static_cast<unsigned>(bits), pick.data()) != 0)
            std::abort();
    state.counters["samples/s"] = benchmark::Counter(size, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_fm_split_sequence)->Args({2, 4})->Args({8, 4})->Args({8, 8})->ArgNames({"bits", "order"})
    ->Unit(benchmark::kMillisecond);

// The multiply-adds the search cannot do without: per sample and state the
// two predictions, each a dot product of `order` steps in four partial sums
// (the search's own arithmetic), over histories that stay where they are.
double mac_bound_seconds(int bits, int order, int size)
{
    const std::size_t states = std::size_t(1) << bits, n = std::size_t(order);
    // One history of n steps for each state and predictor, stored one after the other. With 3 bits
    // and order 64 that is 16 histories and 1024 doubles, hence 1024 multiply-adds per sample.
    std::vector<double> h(2 * states * n), c1(n, 0.3), c2(n, -0.2), out(2 * states);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = 1e-3 * double(i % 97);
    const auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < size; ++t) {
        for (std::size_t m = 0; m < 2 * states; ++m) {
            const double* x = h.data() + m * n;
            // Even rows use the first predictor and odd rows the second, so the two predictions of
            // a state lie next to each other in out.
            const double* c = m % 2 ? c2.data() : c1.data();
            // The four sums do not depend on each other, so their additions can overlap instead of
            // waiting in one long chain.
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            // Steps beyond the last multiple of four are not counted, so the bound covers the full
            // order when that is divisible by 4, as 64 is.
            for (std::size_t k = 0; k + 4 <= n; k += 4) {
                s0 += c[k] * x[k];
                s1 += c[k + 1] * x[k + 1];
                s2 += c[k + 2] * x[k + 2];
                s3 += c[k + 3] * x[k + 3];
            }
            out[m] = (s0 + s1) + (s2 + s3);
        }
        // Feeds one result back into the histories, so the work of one sample cannot be reused for
        // the next or moved out of the loop. The factor 1e-9 keeps the histories practically
        // unchanged.
        h[std::size_t(t) % h.size()] += out[std::size_t(t) % out.size()] * 1e-9;
    }
    benchmark::DoNotOptimize(out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The FM co-channel eliminator's search: 8 states, order 64, one hop with
// its guards (26048 samples); the time is the search's alone, the ratio that
// to the multiply-add bound measured in the same run.
void BM_fm_split_sequence_cochannel(benchmark::State& state)
{
    const int bits = 3, order = 64, size = 26048;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    std::vector<double> p0(size), p1(size), q0(size), q1(size), c1(order), c2(order);
    for (int i = 0; i < size; ++i)
        p0[i] = u(rng), p1[i] = u(rng), q0[i] = u(rng), q1[i] = u(rng);
    // The coefficients fall off with the lag: 0.3, 0.15, 0.1 and so on for c1, and the same shape
    // with negative sign for c2.
    for (int k = 0; k < order; ++k)
        c1[k] = 0.3 / (k + 1), c2[k] = -0.2 / (k + 1);
    std::vector<std::uint8_t> pick(size);
    double search = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (fm_split_sequence(p0.data(), p1.data(), q0.data(), q1.data(), size, c1.data(), c2.data(), order, 1.0,
                              0.5, bits, pick.data()) != 0)
            std::abort();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // UseManualTime takes the time of each iteration from this call, which keeps the bound
        // measured below out of the reported time and out of samples/s.
        state.SetIterationTime(took);
        search += took;
        bound += mac_bound_seconds(bits, order, size);
    }
    state.counters["samples/s"] = benchmark::Counter(size, benchmark::Counter::kIsIterationInvariantRate);
    // Both totals cover the same iterations, so their quotient equals the ratio of the means. A
    // value of 1 would mean that the search costs no more than its bare multiply-adds.
    state.counters["ratio_to_mac_bound"] = search / bound;
}
BENCHMARK(BM_fm_split_sequence_cochannel)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
