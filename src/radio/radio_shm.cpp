/*
 * Shares sample blocks between processes through memory. SharedRing is a row of equal slots filled
 * in turn, and PipelineCredit is one 64-bit word counting the blocks in flight against a depth.
 * Either is created in one process and attached in another from its descriptor. The ring has no
 * lock and does not know whether a slot has been read, so its users must bound the blocks
 * outstanding. Credit waiters sleep on the in-flight half of the word, and reset and release wake
 * them. close gives up this object's segment, while unlink removes the name.
 */
#include "radio/radio_shm.h"

#include "base/debug.h"

#include <sys/mman.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace radio_shm {

// The number in the code is the item's size in bytes, as in item_size: 8 for two floats, 16 for
// two doubles.
const char* dtype_code(DType t)
{
    return t == DType::complex64 ? "<c8" : "<c16";
}

DType dtype_from_code(const std::string& code)
{
    if (code == "<c8")
        return DType::complex64;
    if (code == "<c16")
        return DType::complex128;
    // Refused rather than guessed, since a wrong type would put the start of each slot but the
    // first in the wrong place.
    throw std::invalid_argument("unknown ring element type: " + code);
}

std::size_t item_size(DType t)
{
    return t == DType::complex64 ? 8 : 16;
}

// ---------------------------------------------------------------- ring

SharedRing::SharedRing(process_context::SharedSegment seg, int slot_count, int slot_samples, DType dtype)
    : memory_block_(std::move(seg)), slot_count_(slot_count), slot_samples_(slot_samples), dtype_(dtype)
{
    // Kept apart from the segment, so that unlink still knows the name after close has replaced
    // the segment.
    name_ = memory_block_.name();
}

SharedRing SharedRing::create(int slot_count, int slot_samples, DType dtype)
{
    if (slot_count < 1 || slot_samples < 1)
        throw std::invalid_argument("ring needs at least one slot of at least one sample");
    // Each factor is widened before multiplying, as the product can pass what an int holds: 50
    // slots of 6000000 complex64 samples are 2400000000 bytes.
    const std::size_t size = std::size_t(slot_count) * std::size_t(slot_samples) * item_size(dtype);
    auto seg = process_context::SharedSegment::create(size);
    debug::debug_print("shared ring: " + std::to_string(slot_count) + " slots x " + std::to_string(slot_samples) +
                       " samples (" + std::to_string(size / 1024) + " kB)");
    return SharedRing(std::move(seg), slot_count, slot_samples, dtype);
}

SharedRing SharedRing::attach(const Record& descriptor)
{
    if (!descriptor.is_array() || descriptor.size() != 4)
        throw std::invalid_argument("ring descriptor must hold four values");
    const auto name = descriptor[0].get<std::string>();
    const int slot_count = descriptor[1].get<int>();
    const int slot_samples = descriptor[2].get<int>();
    const DType dtype = dtype_from_code(descriptor[3].get<std::string>());
    auto seg = process_context::SharedSegment::open(name);
    // The counts are tested first because a negative one would turn into a huge size in the
    // product. A segment larger than needed passes.
    if (slot_count < 1 || slot_samples < 1 ||
        seg.size() < std::size_t(slot_count) * std::size_t(slot_samples) * item_size(dtype))
        throw std::invalid_argument("ring descriptor does not fit its block: " + name);
    return SharedRing(std::move(seg), slot_count, slot_samples, dtype);
}

Record SharedRing::descriptor() const
{
    // attach reads these four by position. The write index is not among them: it belongs to each
    // object, so two writers on one ring would pick slots without knowing of each other.
    return Record::array({name_, slot_count_, slot_samples_, dtype_code(dtype_)});
}

std::byte* SharedRing::slot_ptr(int slot) const
{
    if (!memory_block_.data())
        throw std::logic_error("shared ring is closed");
    // Slot 3 of a complex64 ring with 1000 samples a slot starts at byte 3 x 1000 x 8 = 24000. The
    // slot number is not checked here; read_into tests it and write_any keeps its index in range.
    return memory_block_.data() + std::size_t(slot) * std::size_t(slot_samples_) * item_size(dtype_);
}

template <typename In>
std::optional<std::pair<int, std::int64_t>> SharedRing::write_any(std::span<const std::span<const In>> parts)
{
    std::int64_t length = 0;
    for (const auto& part : parts)
        length += std::int64_t(part.size());
    // Judged before a slot is taken, so a block that is too long leaves the ring and its write
    // index untouched.
    if (length > slot_samples_)
        return std::nullopt;
    const int slot = write_index_;
    std::byte* dst = slot_ptr(slot);
    // Moved on only after slot_ptr, which throws on a closed ring. With four slots, 3 is followed
    // by 0, and the oldest block is overwritten whether or not it was read.
    write_index_ = (write_index_ + 1) % slot_count_;
    // each part as the ring's item type, a plain copy where it is that already
    auto put = [&]<typename Out>(std::span<const In> data) {
        auto* out = reinterpret_cast<Out*>(dst);
        if constexpr (std::is_same_v<In, Out>)
            std::copy_n(data.data(), data.size(), out);  // an empty part may have no array
        else
            for (std::size_t i = 0; i < data.size(); ++i)
                out[i] = Out(data[i]);
        // Steps by the ring's item size, not the input's, so parts lie end to end: after 100
        // samples in a complex64 ring the next part starts at byte 800.
        dst += data.size() * sizeof(Out);
    };
    for (const auto& data : parts) {
        // The output type cannot be deduced from the argument, hence the spelled-out operator
        // call.
        if (dtype_ == DType::complex64)
            put.template operator()<std::complex<float>>(data);
        else
            put.template operator()<std::complex<double>>(data);
    }
    return std::pair{slot, length};
}

std::optional<std::pair<int, std::int64_t>> SharedRing::write(std::span<const std::complex<float>> data)
{
    // A single block is passed as a list of one part, viewing the local span without copying
    // samples.
    return write_any<std::complex<float>>(std::span(&data, 1));
}

std::optional<std::pair<int, std::int64_t>> SharedRing::write(std::span<const std::complex<double>> data)
{
    return write_any<std::complex<double>>(std::span(&data, 1));
}

std::optional<std::pair<int, std::int64_t>> SharedRing::write(
    std::span<const std::span<const std::complex<float>>> parts)
{
    return write_any(parts);
}

template <typename T>
std::vector<T> SharedRing::read_copy(int slot, std::int64_t length) const
{
    std::vector<T> out;
    read_into(slot, length, out);
    return out;
}

template <typename T>
void SharedRing::read_into(int slot, std::int64_t length, std::vector<T>& out) const
{
    if (slot < 0 || slot >= slot_count_)
        throw std::out_of_range("ring slot " + std::to_string(slot) + " outside 0.." +
                                std::to_string(slot_count_ - 1));
    // Keeps the read inside the slot: with 1000 samples a slot, a length of -5 reads none and 1200
    // reads 1000. The caller sees the cut only in the size of `out`.
    const std::size_t n = std::size_t(std::clamp<std::int64_t>(length, 0, slot_samples_));
    const std::byte* src = slot_ptr(slot);
    out.resize(n);
    if (dtype_ == DType::complex64) {
        const auto* in = reinterpret_cast<const std::complex<float>*>(src);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = T(in[i]);
    } else {
        const auto* in = reinterpret_cast<const std::complex<double>*>(src);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = T(in[i]);
    }
}

// The template bodies are in this source file, so these are the element types other sources can
// link against.
template std::vector<std::complex<float>> SharedRing::read_copy(int, std::int64_t) const;
template std::vector<std::complex<double>> SharedRing::read_copy(int, std::int64_t) const;
template void SharedRing::read_into(int, std::int64_t, std::vector<std::complex<float>>&) const;
template void SharedRing::read_into(int, std::int64_t, std::vector<std::complex<double>>&) const;

void SharedRing::close()
{
    memory_block_ = process_context::SharedSegment();
}

void SharedRing::unlink()
{
    // Only the name goes; processes that have the block mapped keep using it until they unmap it.
    if (!name_.empty())
        ::shm_unlink(name_.c_str());  // errors, "not found" included, are of no concern
}

// ---------------------------------------------------------------- credit
//
// Word layout: generation in the high 32 bits (signed), blocks in flight in
// the low 32 bits.

namespace {

std::uint64_t pack(std::int64_t generation, std::int64_t in_flight)
{
    // The generation passes through 32 bits so that a negative one does not spill over the count:
    // (5, 2) gives 0x0000000500000002 and (-1, 0) gives 0xFFFFFFFF00000000. A generation must fit
    // a signed 32-bit integer, or the comparisons with gen_of will not match it.
    return (std::uint64_t(std::uint32_t(std::int32_t(generation))) << 32) | std::uint32_t(in_flight);
}

std::int64_t gen_of(std::uint64_t w)
{
    // The cast to signed brings back negative generations: 0xFFFFFFFF reads as -1.
    return std::int32_t(std::uint32_t(w >> 32));
}

std::int64_t flight_of(std::uint64_t w)
{
    return std::uint32_t(w);
}

// Sleeps while *word still holds `expected`, at most `seconds`; a change, a
// wake or a signal ends it early. Shared (not process-private) futexes, since
// the word lives in memory several processes map.
void wait_while_equal(std::uint32_t* word, std::uint32_t expected, double seconds)
{
#ifdef __linux__
    const double whole = std::floor(seconds);
    // FUTEX_WAIT takes a span, not a point in time: 2.25 s becomes 2 s and 250000000 ns. The
    // result is ignored, because callers test the word again anyway.
    const timespec timeout{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
#else
    (void)word;
    (void)expected;
    // Without a futex this is a nap of at most 1 ms, after which the caller's loop looks again.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.001)));
#endif
}

// Waits while both words hold their values, at most `seconds`; false when
// the system has no such wait (nothing waited).
bool wait_while_both_equal(std::uint32_t* a, std::uint32_t expected_a, std::uint32_t* b, std::uint32_t expected_b,
                           double seconds)
{
#if defined(__linux__) && defined(SYS_futex_waitv)
    // shared between processes: no FUTEX_PRIVATE_FLAG
    futex_waitv waiters[2] = {};
    // An entry holds the expected value, the address, the flags and a reserved field that must be
    // 0.
    waiters[0] = {expected_a, reinterpret_cast<std::uintptr_t>(a), FUTEX_32, 0};
    waiters[1] = {expected_b, reinterpret_cast<std::uintptr_t>(b), FUTEX_32, 0};
    // Unlike FUTEX_WAIT above, this call takes an absolute time on the clock named in it.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const double whole = std::floor(seconds);
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    // The nanoseconds must stay below one second: 0.9 s on the clock plus 0.3 s gives 1200000000,
    // carried over as one second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    if (::syscall(SYS_futex_waitv, waiters, 2, 0, &deadline, CLOCK_MONOTONIC) >= 0)
        return true;
    // a value already changed, the time up, or a signal; anything else (no
    // such call, a filter refusing it) means it cannot wait
    return errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR;
#else
    (void)a;
    (void)expected_a;
    (void)b;
    (void)expected_b;
    (void)seconds;
    return false;
#endif
}

void wake_all(std::uint32_t* word)
{
#ifdef __linux__
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

}  // namespace

PipelineCredit::PipelineCredit(process_context::SharedSegment seg, int depth)
    : memory_block_(std::move(seg)), depth_(depth)
{
    name_ = memory_block_.name();
}

PipelineCredit PipelineCredit::create(int depth)
{
    if (depth < 1)
        throw std::invalid_argument("credit depth must be at least 1");
    PipelineCredit c(process_context::SharedSegment::create(sizeof(std::uint64_t)), depth);
    // A fresh credit belongs to generation -1, so a reservation for generation 0 or above fails
    // until reset names one.
    c.memory_block_.atomic_at<std::uint64_t>(0).store(pack(-1, 0));
    return c;
}

PipelineCredit PipelineCredit::attach(const Record& descriptor)
{
    if (!descriptor.is_array() || descriptor.size() != 2)
        throw std::invalid_argument("credit descriptor must hold two values");
    auto seg = process_context::SharedSegment::open(descriptor[0].get<std::string>());
    if (seg.size() < sizeof(std::uint64_t))
        throw std::invalid_argument("credit block too small");
    return PipelineCredit(std::move(seg), descriptor[1].get<int>());
}

Record PipelineCredit::descriptor() const
{
    return Record::array({name_, depth_});
}

std::uint64_t PipelineCredit::load() const
{
    if (!memory_block_.data())
        throw std::logic_error("pipeline credit is closed");
    return memory_block_.atomic_at<std::uint64_t>(0).load();
}

bool PipelineCredit::exchange(std::uint64_t& expected, std::uint64_t desired)
{
    // The weak form may fail even when the word is unchanged. Either way `expected` then holds the
    // current word, so callers loop and judge it anew.
    return memory_block_.atomic_at<std::uint64_t>(0).compare_exchange_weak(expected, desired);
}

std::uint32_t* PipelineCredit::in_flight_word() const
{
    static_assert(std::endian::native == std::endian::little, "the in-flight count is the word's first half");
    // A futex compares 32 bits, so waiters watch the count alone, which on a little-endian machine
    // is the first four bytes.
    return reinterpret_cast<std::uint32_t*>(memory_block_.data());
}

void PipelineCredit::reset(std::int64_t generation)
{
    // Called only for its exception on a closed credit.
    load();
    // A plain store discards whatever count stood there. Blocks of the old generation no longer
    // count, and their later releases are ignored.
    memory_block_.atomic_at<std::uint64_t>(0).store(pack(generation, 0));
    wake_all(in_flight_word());
}

std::int64_t PipelineCredit::generation() const
{
    return gen_of(load());
}

std::int64_t PipelineCredit::in_flight() const
{
    return flight_of(load());
}

bool PipelineCredit::available(std::int64_t generation) const
{
    // One load for both tests, so generation and count belong to the same moment. The answer
    // reserves nothing; another process may take the credit before try_reserve.
    const auto w = load();
    return gen_of(w) == generation && flight_of(w) < depth_;
}

bool PipelineCredit::try_reserve(std::int64_t generation)
{
    auto w = load();
    for (;;) {
        if (gen_of(w) != generation || flight_of(w) >= depth_)
            return false;
        // Succeeds only if neither half changed since it was read, so a reset in between is caught
        // and the generation is tested again. At depth 4, (7, 3) becomes (7, 4) and the next call
        // is refused.
        if (exchange(w, pack(generation, flight_of(w) + 1)))
            return true;
    }
}

void PipelineCredit::release(std::int64_t generation)
{
    auto w = load();
    for (;;) {
        // A late release from before a reset must not free credit of the new generation. At 0 a
        // further step down would wrap to 4294967295 and block later reservations.
        if (gen_of(w) != generation || flight_of(w) == 0)
            return;
        if (exchange(w, pack(generation, flight_of(w) - 1))) {
            wake_all(in_flight_word());
            return;
        }
    }
}

bool PipelineCredit::wait_available(std::int64_t generation, double timeout_seconds) const
{
    using Clock = std::chrono::steady_clock;
    // A negative timeout counts as 0, which still tests the credit once.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(timeout_seconds, 0.0)));
    for (;;) {
        const auto w = load();
        if (gen_of(w) == generation && flight_of(w) < depth_)
            return true;
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Sleeps on the count just read: if a release came in between, the word differs and the
        // wait ends at once. The loop then works out the time left afresh.
        wait_while_equal(in_flight_word(), std::uint32_t(flight_of(w)), left);
    }
}

// Also ends when a request is queued. False stands for both a request and a timeout, so the caller
// must look at the queue to tell them apart.
bool PipelineCredit::wait_available(std::int64_t generation, double timeout_seconds,
                                    const process_context::Queue& requests) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(timeout_seconds, 0.0)));
    std::uint32_t* count = requests.count_word();
    if (!count)
        throw std::logic_error("pipeline credit: waiting for requests on an empty queue handle");
    for (;;) {
        // the count first: a put after this read ends the wait below
        const std::uint32_t seen = std::atomic_ref<std::uint32_t>(*count).load();
        const auto w = load();
        // Credit is tested before requests, so with both present the answer is true.
        if (gen_of(w) == generation && flight_of(w) < depth_)
            return true;
        if (!requests.empty())
            return false;
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Throws rather than spinning where the double wait does not exist; waits_for_requests
        // lets a caller find out beforehand.
        if (!wait_while_both_equal(in_flight_word(), std::uint32_t(flight_of(w)), count, seen, left))
            throw std::logic_error("pipeline credit: this system cannot wait for requests");
    }
}

bool PipelineCredit::waits_for_requests()
{
    // a wait on two words that hold other values returns at once, if the call exists
    static const bool supported = [] {
        // Both words hold 0 where 1 is expected, so a working call fails with EAGAIN, which counts
        // as able to wait. The static keeps the answer for the life of the process.
        std::uint32_t a = 0, b = 0;
        return wait_while_both_equal(&a, 1, &b, 1, 0.0);
    }();
    return supported;
}

void PipelineCredit::close()
{
    memory_block_ = process_context::SharedSegment();
}

void PipelineCredit::unlink()
{
    if (!name_.empty())
        ::shm_unlink(name_.c_str());
}

}  // namespace radio_shm
