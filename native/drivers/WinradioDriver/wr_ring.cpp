// The sample stream of a wr_core: starting and stopping the DDC, the vendor's
// stream and playback callbacks, the ring between the vendor's delivery
// thread and the reader, conversion into CS16, CS32 or CF32 on the reader's
// thread, and the drop statistics.
#include "wr_core_record.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Rounds up to a multiple of 64, with 0 standing for 8192: 1000 gives 1063 / 64 = 16, times 64 =
// 1024. The sum is done in 64 bits because a request near the 32-bit limit would otherwise wrap to
// a tiny buffer; the cap is the largest multiple of 64 that fits.
uint32_t samples_per_buffer_of(uint32_t asked)
{
    if (asked == 0)
        return 8192;
    const uint64_t rounded = (uint64_t(asked) + 63) / 64 * 64;
    return rounded > 0xFFFFFFC0u ? 0xFFFFFFC0u : static_cast<uint32_t>(rounded);
}

// The start thunks read the buffer size through a pointer into start_with's frame, which stays
// valid because wr_core_post waits for the result.
int32_t wr_start_thunk(wr_core* c, void* first, void*)
{
    return wr_api_ddc_start(c->api, c->handle, c->ddc, *static_cast<uint32_t*>(first));
}
int32_t wr_start_playback_thunk(wr_core* c, void* first, void*)
{
    return wr_api_ddc_start_playback(c->api, c->handle, c->ddc, *static_cast<uint32_t*>(first));
}
int32_t wr_stop_thunk(wr_core* c, void*, void*) { return wr_api_ddc_stop(c->api, c->handle, c->ddc); }

int32_t start_with(wr_core* core, wr_thunk thunk, uint32_t samples_per_buffer)
{
    uint32_t n = samples_per_buffer_of(samples_per_buffer);
    // The ring and the overflow flag are cleared before the post, since the vendor may deliver
    // samples before it returns; clearing later would throw those away.
    core->ring.discard();
    core->overflow.exchange(0);
    const int32_t rc = wr_core_post(core, thunk, &n, nullptr);
    // Set only on success, so a failed start can simply be tried again.
    if (rc == WR_OK)
        core->streaming.exchange(1);
    return rc;
}

int64_t now_ms()
{
    // The steady clock keeps read deadlines unaffected by changes to the system time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// n sample sets of `bits`-bit values from the ring into `out` in `format`:
// plain loops over the values, which the compiler turns into vector code.
void convert(const uint8_t* from, uint64_t n, uint32_t bits, uint32_t format, void* out)
{
    const uint64_t values = 2 * n;
    if (bits == 16) {
        const int16_t* __restrict in = reinterpret_cast<const int16_t*>(from);
        if (format == WR_FORMAT_CS16) {
            std::memcpy(out, in, values * 2);
        } else if (format == WR_FORMAT_CS32) {
            int32_t* __restrict o = static_cast<int32_t*>(out);
            // Multiplying keeps the sign and always fits: -32768 becomes -2147483648.
            for (uint64_t i = 0; i < values; ++i)
                o[i] = static_cast<int32_t>(in[i]) * 65536;
        } else {
            float* __restrict o = static_cast<float*>(out);
            for (uint64_t i = 0; i < values; ++i)
                o[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
        }
        return;
    }
    // Any width other than 16 is read as 32-bit values.
    const int32_t* __restrict in = reinterpret_cast<const int32_t*>(from);
    if (format == WR_FORMAT_CS16) {
        int16_t* __restrict o = static_cast<int16_t*>(out);
        // Keeps the upper half without rounding, so 65535 becomes 0 and -1 stays -1.
        for (uint64_t i = 0; i < values; ++i)
            o[i] = static_cast<int16_t>(in[i] >> 16);
    } else if (format == WR_FORMAT_CS32) {
        std::memcpy(out, in, values * 4);
    } else {
        float* __restrict o = static_cast<float*>(out);
        // The cast rounds to float precision, so 2147483647 comes out as exactly 1.0.
        for (uint64_t i = 0; i < values; ++i)
            o[i] = static_cast<float>(in[i]) * (1.0f / 2147483648.0f);
    }
}

}  // namespace

void wr_stream_callback(const void* buffer, uint32_t count, uint32_t bits, void* user)
{
    auto* c = static_cast<wr_core*>(user);
    // Two values per sample set: 8192 sets of 16 bits make 32768 bytes.
    const uint64_t bytes = uint64_t(count) * (bits / 8) * 2;
    if (bytes == 0)
        return;
    uint64_t fill = 0;
    // A refused push counts the whole buffer as dropped and leaves a flag that the next
    // wr_core_read reports and clears.
    if (!c->ring.push(buffer, bytes, fill)) {
        c->samples_dropped.fetch_add(count);
        c->buffers_dropped.fetch_add(1);
        c->overflow.exchange(1);
        return;
    }
    if (fill > c->ring_peak.load(std::memory_order_relaxed))
        c->ring_peak.store(fill);
    {
        // The empty lock closes a gap: a reader that has found too little data under ring_lock is
        // already waiting once this lock is obtained. Without it the notification could fall
        // between the reader's check and its wait, and be lost.
        std::lock_guard<std::mutex> lock(c->ring_lock);
    }
    c->ring_condition.notify_all();
}

int wr_playback_callback(void* buffer, uint32_t count, uint32_t bits, void* user)
{
    auto* c = static_cast<wr_core*>(user);
    if (c->playback_fill)
        return c->playback_fill(buffer, count, bits, c->playback_user);
    // With no fill function the device gets silence, and 1 reports success.
    std::memset(buffer, 0, static_cast<size_t>(count) * (bits / 8) * 2);
    return 1;
}

int32_t wr_core_start(wr_core* core, uint32_t samples_per_buffer)
{
    if (core->streaming.load())
        return WR_OK;
    return start_with(core, wr_start_thunk, samples_per_buffer);
}

int32_t wr_core_start_playback(wr_core* core, uint32_t samples_per_buffer, wr_playback_fill fill, void* user)
{
    if (core->streaming.load())
        return WR_ERR_STREAMING;
    // Both fields must be in place before the start, because the callback may run as soon as
    // playback begins.
    core->playback_fill = fill;
    core->playback_user = user;
    return start_with(core, wr_start_playback_thunk, samples_per_buffer);
}

int32_t wr_core_stop(wr_core* core)
{
    if (!core->streaming.load())
        return WR_OK;
    const int32_t rc = wr_core_post(core, wr_stop_thunk, nullptr, nullptr);
    // Cleared whatever the vendor call returned, so a waiting reader wakes and gives up; samples
    // still in the ring stay readable.
    core->streaming.exchange(0);
    {
        std::lock_guard<std::mutex> lock(core->ring_lock);
    }
    core->ring_condition.notify_all();
    return rc;
}

int32_t wr_core_is_streaming(const wr_core* core) { return core->streaming.load(); }

// Returns the number of sample sets read, which may be below count: it waits only while it has
// nothing, then takes what is there.
int32_t wr_core_read(wr_core* core, void* buffer, uint64_t count, uint32_t format, int64_t timeout_us,
                     int32_t* overflow)
{
    if (format > WR_FORMAT_CF32 || !buffer)
        return WR_ERR_INVALID;
    if (overflow)
        *overflow = 0;
    if (count == 0)
        return 0;
    // The flag is consumed even when the caller passes no overflow pointer.
    if (core->overflow.exchange(0) && overflow)
        *overflow = 1;
    // The count is returned as int32_t, hence the cap.
    if (count > 0x7FFFFFFF)
        count = 0x7FFFFFFF;
    // Whole milliseconds only: 1500 us waits 1 ms, and anything under 1000 us does not wait.
    const int64_t deadline = now_ms() + (timeout_us > 0 ? timeout_us / 1000 : 0);
    SampleRing& ring = core->ring;
    const uint64_t set = core->sample_set_bytes;
    const uint32_t out_bytes = wr_core_format_bytes(format);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t read = ring.read.load(std::memory_order_relaxed);
    uint64_t total = 0;
    for (;;) {
        const uint64_t contiguous = ring.contiguous(read);
        if (contiguous < set) {
            if (total > 0)
                break;
            if (!core->streaming.load())
                return WR_ERR_TIMEOUT;
            const int64_t now = now_ms();
            if (timeout_us <= 0 || now >= deadline)
                return WR_ERR_TIMEOUT;
            std::unique_lock<std::mutex> lock(core->ring_lock);
            // Checked again under the lock that the callback and wr_core_stop take before
            // notifying; an early wake-up just goes round the loop.
            if (ring.fill(ring.write.load(std::memory_order_acquire), read) < set && core->streaming.load())
                core->ring_condition.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(deadline - now, 0xFFFFFFFF)));
            continue;
        }
        uint64_t n = contiguous / set;
        if (n > count - total)
            n = count - total;
        convert(ring.storage + read, n, core->native_bits, format, out + total * out_bytes);
        read = (read + n * set) & ring.mask;
        // Published only after conversion, since the release store lets the producer overwrite
        // those bytes.
        ring.read.store(read, std::memory_order_release);
        total += n;
        if (total == count)
            break;
    }
    core->samples_read.fetch_add(total);
    return static_cast<int32_t>(total);
}

void wr_core_get_stats(wr_core* core, wr_core_stats* out)
{
    if (!out)
        return;
    // Each counter is loaded separately, so the values are not one consistent snapshot while
    // streaming.
    out->samples_read = core->samples_read.load();
    out->samples_dropped = core->samples_dropped.load();
    out->buffers_dropped = core->buffers_dropped.load();
    out->ring_fill = core->ring.fill();
    out->ring_capacity = core->ring.capacity();
    out->ring_peak = core->ring_peak.load();
}

void wr_core_reset_stats(wr_core* core)
{
    core->samples_read.exchange(0);
    core->samples_dropped.exchange(0);
    core->buffers_dropped.exchange(0);
    core->ring_peak.exchange(0);
}

uint32_t wr_core_format_bytes(uint32_t format)
{
    // Bytes per I/Q pair, two 16-bit or two 32-bit values; 0 marks an unknown format.
    switch (format) {
    case WR_FORMAT_CS16: return 4;
    case WR_FORMAT_CS32:
    case WR_FORMAT_CF32: return 8;
    default: return 0;
    }
}
