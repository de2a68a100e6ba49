// The byte ring the plug-ins keep between a receiver's delivery thread (one
// producer) and the reading thread (one consumer). Its size is a power of
// two; one byte always stays free, so equal positions mean empty. Each side
// writes only its own position, publishing it with release ordering after
// touching the bytes, and reads the other's with acquire ordering. The two
// positions sit on cache lines of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct SampleRing {
    uint8_t* storage = nullptr;
    uint64_t size = 0;
    uint64_t mask = 0;
    alignas(64) std::atomic<uint64_t> write{0};
    alignas(64) std::atomic<uint64_t> read{0};

    // The smallest power of two above `bytes`; 0 for 2^62 bytes or more.
    static uint64_t storage_for(uint64_t bytes)
    {
        if (bytes >= (uint64_t(1) << 62))
            return 0;
        uint64_t n = 1;
        while (n <= bytes)
            n <<= 1;
        return n;
    }

    // Storage of storage_for(bytes); false when it cannot be had.
    bool allocate(uint64_t bytes)
    {
        const uint64_t n = storage_for(bytes);
        if (n == 0)
            return false;
        storage = static_cast<uint8_t*>(std::malloc(n));
        if (!storage)
            return false;
        size = n;
        mask = n - 1;
        write.store(0);
        read.store(0);
        return true;
    }
    void release()
    {
        std::free(storage);
        storage = nullptr;
        size = mask = 0;
    }

    uint64_t capacity() const { return size - 1; }
    uint64_t fill(uint64_t w, uint64_t r) const { return (w - r) & mask; }
    uint64_t fill() const { return fill(write.load(std::memory_order_acquire), read.load(std::memory_order_acquire)); }

    // Producer: stores all `bytes` or nothing. On success `fill_after` holds
    // the bytes in the ring right after the write.
    bool push(const void* data, uint64_t bytes, uint64_t& fill_after)
    {
        const uint64_t w = write.load(std::memory_order_relaxed);
        const uint64_t r = read.load(std::memory_order_acquire);
        if (size - 1 - fill(w, r) < bytes)
            return false;
        const uint64_t first = bytes < size - w ? bytes : size - w;
        std::memcpy(storage + w, data, first);
        std::memcpy(storage, static_cast<const uint8_t*>(data) + first, bytes - first);
        const uint64_t next = (w + bytes) & mask;
        write.store(next, std::memory_order_release);
        fill_after = fill(next, read.load(std::memory_order_acquire));
        return true;
    }

    // Consumer: the bytes readable from `r` without passing the end of the
    // storage.
    uint64_t contiguous(uint64_t r) const
    {
        const uint64_t available = fill(write.load(std::memory_order_acquire), r);
        return available < size - r ? available : size - r;
    }
    // Consumer: everything unread is given up.
    void discard() { read.store(write.load(std::memory_order_acquire), std::memory_order_release); }
};
