// Shared IF ring and pipeline credit: the two pieces of shared memory the
// radio processes use besides their queues.
#pragma once

#include "runtime/process_context.h"

#include "base/json_value.h"

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace radio_shm {

using Record = json_value::Json;

inline constexpr int IF_RING_SLOTS = 16;
inline constexpr int IF_RING_MAX_SAMPLES = 36000;

// Element types a ring holds, with the text codes its descriptor carries.
enum class DType { complex64, complex128 };
const char* dtype_code(DType t);    // "<c8", "<c16"
DType dtype_from_code(const std::string& code);  // throws std::invalid_argument
std::size_t item_size(DType t);

// Preallocated slots in one named shared-memory block. Only one process
// writes; slots are reused in turn and never handed back (the pipeline credit
// keeps the writer from lapping the reader). Move-only.
class SharedRing {
public:
    // New block of slot_count x slot_samples x item size bytes under a fresh
    // name; writes its size through debug_print.
    static SharedRing create(int slot_count, int slot_samples, DType dtype);
    // Opens the block of a descriptor [name, slot_count, slot_samples, code];
    // throws std::invalid_argument when it does not hold exactly four values.
    static SharedRing attach(const Record& descriptor);

    Record descriptor() const;

    // (slot, length) after copying the block into the next slot; no value,
    // with nothing written, when it is longer than a slot.
    std::optional<std::pair<int, std::int64_t>> write(std::span<const std::complex<float>> data);
    std::optional<std::pair<int, std::int64_t>> write(std::span<const std::complex<double>> data);
    // The parts one after the other in the next slot, as write() of their
    // concatenation, without joining them first.
    std::optional<std::pair<int, std::int64_t>> write(std::span<const std::span<const std::complex<float>>> parts);

    // A private copy of the first `length` samples of `slot` (the whole slot
    // when longer), converted to T (std::complex<float> or <double>). Throws
    // std::out_of_range for a slot outside 0..slot_count-1.
    template <typename T>
    std::vector<T> read_copy(int slot, std::int64_t length) const;
    // The same into `out`, whose storage is reused when it is large enough.
    template <typename T>
    void read_into(int slot, std::int64_t length, std::vector<T>& out) const;

    // Drops this process's mapping; the ring cannot be used afterwards.
    void close();
    // Removes the named block (creator only); errors, "not found" included,
    // are ignored.
    void unlink();

    int slot_count() const { return slot_count_; }
    int slot_samples() const { return slot_samples_; }
    DType dtype() const { return dtype_; }
    int write_index() const { return write_index_; }
    const std::string& name() const { return name_; }

private:
    SharedRing(process_context::SharedSegment seg, int slot_count, int slot_samples, DType dtype);
    template <typename In>
    std::optional<std::pair<int, std::int64_t>> write_any(std::span<const std::span<const In>> parts);
    std::byte* slot_ptr(int slot) const;

    process_context::SharedSegment memory_block_;
    std::string name_;
    int slot_count_ = 0;
    int slot_samples_ = 0;
    DType dtype_ = DType::complex64;
    int write_index_ = 0;
};

// Flow control between the input and the output stage: a generation (the
// playback request id) and the number of blocks in flight, in one shared
// 64-bit word changed by compare-and-swap, so no process can leave a lock
// held. Move-only.
class PipelineCredit {
public:
    // New credit with generation -1 and 0 in flight.
    static PipelineCredit create(int depth);
    // Opens the credit of a descriptor [name, depth].
    static PipelineCredit attach(const Record& descriptor);

    Record descriptor() const;
    int depth() const { return depth_; }

    void reset(std::int64_t generation);
    std::int64_t generation() const;
    std::int64_t in_flight() const;
    bool available(std::int64_t generation) const;
    bool try_reserve(std::int64_t generation);
    // Gives a block back and wakes a process waiting for credit.
    void release(std::int64_t generation);
    // Blocks until `generation` has credit again (true) or `timeout_seconds`
    // pass (false), so a peer that died never holds the caller for longer.
    bool wait_available(std::int64_t generation, double timeout_seconds) const;
    // The same, but a put on `requests` also ends the wait (false). Only
    // where waits_for_requests(), and while `requests` is empty (a request
    // counted but not yet readable would end the wait at once).
    bool wait_available(std::int64_t generation, double timeout_seconds,
                        const process_context::Queue& requests) const;
    // Whether this system can wait on the credit and a queue together.
    static bool waits_for_requests();

    void close();
    void unlink();
    const std::string& name() const { return name_; }

private:
    PipelineCredit(process_context::SharedSegment seg, int depth);
    std::uint64_t load() const;
    bool exchange(std::uint64_t& expected, std::uint64_t desired);
    // The in-flight half of the word, which waits and wakes use.
    std::uint32_t* in_flight_word() const;

    process_context::SharedSegment memory_block_;
    std::string name_;
    int depth_ = 0;
};

}  // namespace radio_shm
