// What AirspyDriver and AirspyHfDriver share: the serial argument, the rate
// refusal, and the ring of transfer buffers between the host library's
// streaming thread (one producer, its callback) and the reader (one
// consumer, holding at most one buffer at a time).
#pragma once

#include <SoapySDR/Constants.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Logger.hpp>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// Hexadecimal, as strtoull reads it (white space and "0x" allowed).
inline uint64_t parseAirspySerial(const std::string& text)
{
    const char* start = text.c_str();
    while (*start == ' ' || *start == '\t' || *start == '\n')
        ++start;
    const char* digits = start;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*digits)) && !std::isxdigit(static_cast<unsigned char>(*start)))
        throw std::invalid_argument("serial is not a hex number");
    if (*start == '-')
        throw std::invalid_argument("serial is not a hex number");
    errno = 0;
    const unsigned long long value = std::strtoull(start, nullptr, 16);
    if (errno == ERANGE)
        throw std::out_of_range("serial value of out range");
    return value;
}

inline std::string hexSerial(uint64_t serial)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(serial));
    return text;
}

// Empty when the rate is one the firmware offers, else the refusal.
inline std::string rateRefusal(const std::string& model, double rate, const std::vector<double>& offered)
{
    std::string list;
    bool match = false;
    const double wanted = std::round(rate);
    for (double r : offered) {
        if (!list.empty())
            list += ", ";
        list += std::to_string(static_cast<long long>(std::round(r)));
        match = match || std::round(r) == wanted;
    }
    if (match)
        return "";
    char asked[64];
    std::snprintf(asked, sizeof asked, "%.0f", wanted);
    return model + " does not support a sample rate of " + asked + " S/s; its firmware offers " + list + " S/s";
}

class AirspyRing {
public:
    // Buffers of `length` elements of `elementBytes` bytes; the counters start over.
    void setup(size_t count, size_t length, size_t elementBytes)
    {
        this->elementBytes = elementBytes;
        ring.resize(count);
        for (auto& buffer : ring) {
            buffer.reserve(length * elementBytes);
            buffer.resize(length * elementBytes);
        }
        readIndex = writeIndex = 0;
        filledCount.store(0);
        elementsLeft = 0;
    }

    void clear()
    {
        ring.clear();
        ring.shrink_to_fit();
        elementsLeft = 0;
    }

    size_t count() const { return ring.size(); }
    void* address(size_t handle) { return ring[handle].data(); }
    size_t bytesOf(size_t handle) const { return ring[handle].size(); }

    // Samples queued before this are never handed out.
    void drain() { drainPending.store(true); }
    // A partly read buffer is given up, and given back: a drain must not count
    // it among the queued ones.
    void abandon()
    {
        if (elementsLeft > 0)
            release();
        elementsLeft = 0;
    }

    // The library's callback: one block in, or dropped when the ring is full.
    void store(const void* samples, size_t elements)
    {
        if (ring.empty())
            return;
        if (filledCount.load() == ring.size()) {
            overflowPending.store(true);
            return;
        }
        auto& buffer = ring[writeIndex];
        buffer.resize(elements * elementBytes);
        std::memcpy(buffer.data(), samples, elements * elementBytes);
        writeIndex = (writeIndex + 1) % ring.size();
        {
            std::lock_guard<std::mutex> lock(ringMutex);
            filledCount.fetch_add(1);
        }
        ringSignal.notify_one();
    }

    int acquire(size_t& handle, const void** buffs, long timeoutUs)
    {
        if (ring.empty())
            return SOAPY_SDR_STREAM_ERROR;
        if (drainPending.exchange(false)) {
            dropQueued();
            overflowPending.store(false);
        }
        if (overflowPending.exchange(false)) {
            dropQueued();
            SoapySDR::log(SOAPY_SDR_SSI, "O");
            return SOAPY_SDR_OVERFLOW;
        }
        if (filledCount.load() == 0) {
            std::unique_lock<std::mutex> lock(ringMutex);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
            ringSignal.wait_until(lock, deadline, [&] { return filledCount.load() != 0; });
            if (filledCount.load() == 0)
                return SOAPY_SDR_TIMEOUT;
        }
        handle = readIndex;
        readIndex = (readIndex + 1) % ring.size();
        buffs[0] = ring[handle].data();
        return static_cast<int>(ring[handle].size() / elementBytes);
    }

    void release() { filledCount.fetch_sub(1); }

    // readStream's copy out: up to the rest of one buffer per call. `copy`
    // takes (destination, source, elements).
    template <typename Copy>
    int read(void* const* buffs, size_t numElems, int& flags, long timeoutUs, Copy copy)
    {
        if (elementsLeft == 0) {
            const void* start = nullptr;
            const int n = acquire(heldHandle, &start, timeoutUs);
            if (n < 0)
                return n;
            readPointer = static_cast<const uint8_t*>(start);
            elementsLeft = static_cast<size_t>(n);
        }
        const size_t n = elementsLeft < numElems ? elementsLeft : numElems;
        copy(buffs[0], readPointer, n);
        readPointer += n * elementBytes;
        elementsLeft -= n;
        if (elementsLeft > 0)
            flags |= SOAPY_SDR_MORE_FRAGMENTS;
        else
            release();
        return static_cast<int>(n);
    }

private:
    void dropQueued() { readIndex = (readIndex + filledCount.exchange(0)) % ring.size(); }

    std::vector<std::vector<uint8_t>> ring;
    size_t elementBytes = 8;
    size_t readIndex = 0;
    size_t writeIndex = 0;
    std::atomic<size_t> filledCount{0};
    std::atomic<bool> overflowPending{false};
    std::atomic<bool> drainPending{false};
    std::mutex ringMutex;
    std::condition_variable ringSignal;
    const uint8_t* readPointer = nullptr;
    size_t elementsLeft = 0;
    size_t heldHandle = 0;
};
