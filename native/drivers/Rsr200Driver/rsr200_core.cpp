/*
 * Runs one RSR200 receiver over two D3XX USB pipes and hands out its samples as converted I/Q
 * frames. rsr200_open starts a thread that keeps a circle of reads in flight. process_read cuts
 * finished reads into packets, updates counters, pushes payloads into the sample ring and passes
 * embedded replies to the caller waiting in command. rsr200_read empties the ring from the other
 * end. Replies travel inside the sample packets, so a control call that expects one needs the
 * acquisition thread running. command_mutex guards sending, reply_mutex the reply slot and
 * status_mutex the counters.
 */
#include "rsr200_core.h"

#include "SampleRing.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// A packet is a 4-byte packet number, 4080 payload bytes, three status bytes at 4084, a reply tag
// at 4087 and 8 reply bytes at 4088, which adds up to 4096. 4080 divides evenly by the frame sizes
// 4, 6, 8 and 12, so a frame does not cross packets.
constexpr int kPacket = 4096;
constexpr int kPayload = 4080;
// Bit 7 of a USB endpoint address marks the direction towards the host, so 0x82 is read and 0x02
// is written.
constexpr uint8_t kReadPipe = 0x82;
constexpr uint8_t kWritePipe = 0x02;

// The function table together with the status code that means "still in progress" for it. The code
// is carried along because a substituted table may use another value than the D3XX one.
struct Transport {
    const rsr200_d3xx_api* api;
    const char* library;
    FT_STATUS pending;
};
std::mutex g_transport_lock;
const rsr200_d3xx_api* g_test_api = nullptr;
const char* g_test_library = "";
FT_STATUS g_test_pending = 0;

// Returns a snapshot by value. A device keeps the one it was opened with, so a later
// rsr200_set_transport affects only later opens and enumerations.
Transport transport()
{
    std::lock_guard<std::mutex> lock(g_transport_lock);
    if (g_test_api)
        return {g_test_api, g_test_library, g_test_pending};
    return {rsr200_d3xx(), rsr200_d3xx_library(), RSR200_FT_IO_PENDING};
}

// Held by rsr200_open for its whole run, so opens are serialised and the failure text belongs to
// one attempt at a time.
std::mutex g_open_error_lock;
char g_open_error[256] = "";

// One slot in the circle of reads. pending is 1 while the driver may still write into buffer, and
// the buffer must not be freed or reused until the read has been waited for.
struct TransferEntry {
    rsr200_overlapped ov;
    uint8_t* buffer;
    int pending;
};

}  // namespace

struct rsr200_device {
    Transport t{};
    FT_HANDLE handle = nullptr;
    // Set for a device without USB handle or thread, whose packets are fed in through
    // rsr200_process_read.
    bool detached = false;
    int transfers = 0;
    int transfer_size = 0;
    TransferEntry* entries = nullptr;
    std::thread acquisition;
    // Cleared by the acquisition thread when it ends, which tells waiting commands that no reply
    // can come any more.
    std::atomic<int> running{0};
    // A request to the acquisition thread to end; running is its answer.
    std::atomic<int> stop{0};

    SampleRing ring;

    std::atomic<int> streaming{0};
    std::atomic<int> channels{1};
    // For each output, the device channel it is taken from. set_layout puts it back to 0, 1.
    int map[2] = {0, 1};
    int outputs = 1;
    std::atomic<int> width{16};
    // Bytes of one I/Q frame over the device channels in use: 4 for one 16-bit channel, 12 for two
    // 24-bit channels.
    std::atomic<int> frame_bytes{4};
    // Frames lost since the last report; rsr200_read hands the number out and clears it.
    std::atomic<uint64_t> lost_frames{0};
    std::atomic<int> overrun{0};
    uint64_t delivered = 0;

    std::mutex command_mutex;
    std::mutex reply_mutex;
    std::condition_variable reply_cond;
    rsr200_overlapped command_ov{};
    bool command_ov_ready = false;
    uint8_t reply[8] = {};
    int reply_ready = 0;
    // Tag of the last packet seen, or -1 before the first one. A changed tag is the sign of a new
    // reply.
    int last_tag = -1;
    uint32_t sequence = 0;

    std::mutex status_mutex;
    double temp_sum = 0.0;
    uint64_t temp_count = 0;
    double temp_smoothed = 50.0;
    int temp_valid = 0;
    int gps_locked = 0;
    int gps_reference = 1;
    uint64_t adc1_overflow = 0, adc2_overflow = 0, auto_att = 0;
    uint64_t packets_received = 0, packets_lost = 0, packets_overrun = 0;
    // Number the next packet should carry; valid only while first_seen is 1.
    uint32_t expected = 0;
    uint64_t first_loss_at = 0, largest_gap = 0, packets_since_start = 0;
    int first_seen = 0;
    uint64_t peak_fill = 0;

    // Host copy of register 5, which is written as a whole. Bit 0 inverts the ADC2 clock, bit 1
    // selects VHF for ADC1, bit 2 selects HF2 for ADC2, bits 3-4 and 5-6 hold the antenna power of
    // channels 0 and 1, and bit 7 is the VHF preamp. Each setter changes its own bits and resends
    // the word.
    uint16_t switch_word = 0;
    uint32_t firmware_word = 0;
    char firmware[16] = "";
    char serial[16] = "";
    char error[256] = "";
};

namespace {

// The format attribute makes the compiler check the arguments against the format string. The code
// is returned unchanged so that a caller can store the text and leave in one statement.
int set_error(rsr200_device* dev, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int set_error(rsr200_device* dev, int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(dev->error, sizeof dev->error, format, args);
    va_end(args);
    return code;
}

// True for a detached device too, so reading works without USB. Calls that need the receiver
// itself are stopped by the handle check in command.
bool linked(const rsr200_device* dev) { return dev && (dev->handle || dev->detached); }

// Versions are the receiver's version word, compared as a number.
bool firmware_older(const rsr200_device* dev, uint32_t version) { return dev->firmware_word < version; }

// Messages are little-endian whatever the host is: 0x1234 is stored as 34 12. Higher bits of v are
// dropped, which put32 relies on when it passes the full value for the low half.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Sends one message and, if reply is not null, waits for the 8 reply bytes that process_read finds
// in a later packet. The first four bytes of msg are overwritten with the sequence number, so
// callers leave them zero. Must not be called with status_mutex or reply_mutex held: the
// acquisition thread needs both to deliver the reply.
int command(rsr200_device* dev, uint8_t* msg, uint32_t length, uint8_t* reply)
{
    if (!dev->handle)
        return RSR200_NOT_OPEN;
    // Kept until the reply is in, because there is one overlapped structure and one reply slot per
    // device.
    std::lock_guard<std::mutex> command_lock(dev->command_mutex);
    // After 0xFFFFFFFF the count goes on at 1, so 0 is not used as a sequence number.
    dev->sequence = dev->sequence == 0xFFFFFFFFu ? 1 : dev->sequence + 1;
    put32(msg, dev->sequence);
    {
        std::lock_guard<std::mutex> lock(dev->reply_mutex);
        // Must happen before the write. Otherwise a leftover reply to an earlier command would be
        // taken for this one, or a quick answer to this one would be wiped.
        dev->reply_ready = 0;
    }
    const rsr200_d3xx_api* api = dev->t.api;
    uint32_t transferred = 0;
    FT_STATUS status = api->FT_WritePipe(dev->handle, kWritePipe, msg, length, &transferred, &dev->command_ov);
    // The write may finish later, so this waits for it; msg lives on the caller's stack and must
    // stay valid until then.
    if (status == dev->t.pending)
        status = api->FT_GetOverlappedResult(dev->handle, &dev->command_ov, &transferred, true);
    if (status != 0)
        return set_error(dev, RSR200_USB, "command write failed (FT status %lu)", static_cast<unsigned long>(status));
    if (!reply)
        return 0;
    std::unique_lock<std::mutex> lock(dev->reply_mutex);
    // Loops because a condition variable can wake without a reply. The slot is checked first, so a
    // reply that came in just before the thread ended is still used.
    for (;;) {
        if (dev->reply_ready) {
            std::memcpy(reply, dev->reply, 8);
            dev->reply_ready = 0;
            return 0;
        }
        if (!dev->running.load())
            return set_error(dev, RSR200_USB, "acquisition stopped while waiting for a response");
        // A timeout counts only if the slot is still empty once the lock is held again.
        if (dev->reply_cond.wait_for(lock, std::chrono::seconds(2)) == std::cv_status::timeout && !dev->reply_ready)
            return set_error(dev, RSR200_TIMEOUT, "no response from device");
    }
}

// Register writes share opcode 0xF5, with the register number in byte 5 and the value in bytes 6
// and 7. It waits for the reply, so success means that the receiver has answered.
int register_write(rsr200_device* dev, uint8_t reg, uint16_t value)
{
    uint8_t msg[12] = {0, 0, 0, 0, 0xF5, reg};
    put16(msg + 6, value);
    uint8_t reply[8];
    return command(dev, msg, sizeof msg, reply);
}

// Sends all the switches at once, with bit 15 kept clear.
int command_f5_switch(rsr200_device* dev) { return register_write(dev, 5, dev->switch_word & 0x7FFF); }

template <typename Out>
inline void emit(Out* out, size_t at, int32_t i, int32_t q)
{
    out[2 * at] = static_cast<Out>(i);
    out[2 * at + 1] = static_cast<Out>(q);
}

// Reads one little-endian signed sample. For 24 bits the bytes go into the top of a 32-bit word
// and are shifted back down, which spreads the sign: 00 00 80 becomes 0x80000000 and then
// -8388608.
template <int Width>
inline int32_t sample_at(const uint8_t* p)
{
    if (Width == 16)
        return static_cast<int16_t>(p[0] | p[1] << 8);
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24) >> 8;
}

template <int Width>
void convert_width(const uint8_t* src, int frames, int channels, int format, void* const* outs, size_t offset,
                   const int* map, int outputs)
{
    constexpr int bytes = Width / 8;
    const int frame = channels * 2 * bytes;
    for (int j = 0; j < outputs; ++j) {
        // Start of the wanted channel within the first frame. With two 24-bit channels and map 1
        // this is 6 bytes in, and each further frame is 12 bytes on.
        const uint8_t* base = src + map[j] * 2 * bytes;
        if (format == RSR200_FORMAT_CF32) {
            float* out = static_cast<float*>(outs[j]) + 2 * offset;
            // Maps the most negative sample to -1.0: -32768 at 16 bits and -8388608 at 24 bits. A
            // 16-bit 16384 becomes 0.5.
            constexpr float scale = Width == 16 ? 1.0f / 32768.0f : 1.0f / 8388608.0f;
            for (int f = 0; f < frames; ++f) {
                out[2 * f] = static_cast<float>(sample_at<Width>(base + f * frame)) * scale;
                out[2 * f + 1] = static_cast<float>(sample_at<Width>(base + f * frame + bytes)) * scale;
            }
        } else if (format == RSR200_FORMAT_CS32) {
            int32_t* out = static_cast<int32_t*>(outs[j]) + 2 * offset;
            // Moves the sample to the top of the 32-bit word, so both widths share one full scale:
            // 0x1234 becomes 0x12340000 and 0x123456 becomes 0x12345600. The shift is done
            // unsigned because shifting a negative value left is undefined in older C++ standards.
            constexpr int shift = Width == 16 ? 16 : 8;
            for (int f = 0; f < frames; ++f) {
                out[2 * f] = static_cast<int32_t>(static_cast<uint32_t>(sample_at<Width>(base + f * frame)) << shift);
                out[2 * f + 1] =
                    static_cast<int32_t>(static_cast<uint32_t>(sample_at<Width>(base + f * frame + bytes)) << shift);
            }
        } else if (format == RSR200_FORMAT_CS16) {
            int16_t* out = static_cast<int16_t*>(outs[j]) + 2 * offset;
            // A 24-bit sample loses its low 8 bits, so 0x123456 becomes 0x1234.
            constexpr int shift = Width == 16 ? 0 : 8;
            for (int f = 0; f < frames; ++f) {
                out[2 * f] = static_cast<int16_t>(sample_at<Width>(base + f * frame) >> shift);
                out[2 * f + 1] = static_cast<int16_t>(sample_at<Width>(base + f * frame + bytes) >> shift);
            }
        }
    }
}

void convert_frames(const uint8_t* src, int frames, int channels, int width, int format, void* const* outs,
                    size_t offset, const int* map, int outputs)
{
    if (width == 16)
        convert_width<16>(src, frames, channels, format, outs, offset, map, outputs);
    else
        convert_width<24>(src, frames, channels, format, outs, offset, map, outputs);
}

// Takes one finished read apart. Counters change under status_mutex, while lost frames, the
// overrun flag and the reply are gathered in locals and published after it is released, so the
// status and reply locks are not nested.
void process_read(rsr200_device* dev, const uint8_t* bytes, uint32_t n)
{
    uint64_t lost = 0;
    bool overrun = false;
    bool new_reply = false;
    uint8_t reply[8];
    {
        std::lock_guard<std::mutex> lock(dev->status_mutex);
        // Only whole packets are taken; a shorter tail of the read is ignored.
        for (uint32_t off = 0; off + kPacket <= n; off += kPacket) {
            const uint8_t* p = bytes + off;
            uint32_t number;
            std::memcpy(&number, p, 4);
            if (dev->first_seen && number != dev->expected) {
                // Unsigned arithmetic keeps this right when the number wraps to 0. Expecting 10
                // and seeing 13 gives a gap of 3, and the next expected number is 14.
                const uint32_t gap = number - dev->expected;
                // Both fields are still zero only until the first loss, so later gaps do not move
                // the recorded position.
                if (dev->largest_gap == 0 && dev->first_loss_at == 0)
                    dev->first_loss_at = dev->packets_since_start;
                lost += gap;
                if (gap > dev->largest_gap)
                    dev->largest_gap = gap;
            }
            dev->expected = number + 1;
            dev->first_seen = 1;
            ++dev->packets_received;
            ++dev->packets_since_start;
            const uint8_t a = p[4084], b = p[4085], c = p[4086];
            // The low 7 bits are the temperature and bit 7 is the automatic attenuation flag. The
            // sum is averaged in rsr200_get_status.
            dev->temp_sum += a & 0x7F;
            ++dev->temp_count;
            if (a & 0x80)
                ++dev->auto_att;
            if (c & 0x40)
                ++dev->adc1_overflow;
            if (c & 0x80)
                ++dev->adc2_overflow;
            // The lock state is taken from the low 14 bits of bytes 4085 and 4086; the top two
            // bits of the latter are the overflow flags and are masked off. The value 0x2000 means
            // not locked.
            if (dev->gps_reference)
                dev->gps_locked = ((c << 8 | b) & 0x3FFF) != 0x2000;
            const int tag = p[4087];
            // The first packet only sets the starting tag, since its reply bytes may belong to
            // something sent before this device was opened.
            if (dev->last_tag < 0) {
                dev->last_tag = tag;
            } else if (tag != dev->last_tag) {
                dev->last_tag = tag;
                // If several tags change within one read, the last reply wins.
                std::memcpy(reply, p + 4088, 8);
                new_reply = true;
            }
            // Packets also arrive while streaming is off. They still deliver status and replies,
            // but their payload is skipped.
            if (dev->streaming.load()) {
                uint64_t filled = 0;
                // A full ring drops the whole payload. It counts as one lost packet as well as an
                // overrun, so the reader learns about the missing frames.
                if (!dev->ring.push(p + 4, kPayload, filled)) {
                    ++dev->packets_overrun;
                    ++lost;
                    overrun = true;
                }
            }
        }
        const uint64_t fill = dev->ring.fill();
        if (fill > dev->peak_fill)
            dev->peak_fill = fill;
        dev->packets_lost += lost;
    }
    const int frame = dev->frame_bytes.load();
    // Turns packets into frames of the current layout: one lost packet is 4080 / 4 = 1020 frames
    // for one 16-bit channel, and 340 for two 24-bit channels.
    if (lost && frame > 0 && frame <= kPayload)
        dev->lost_frames.fetch_add(lost * static_cast<uint64_t>(kPayload / frame));
    if (overrun)
        dev->overrun.store(1);
    if (new_reply) {
        {
            std::lock_guard<std::mutex> lock(dev->reply_mutex);
            std::memcpy(dev->reply, reply, 8);
            dev->reply_ready = 1;
        }
        dev->reply_cond.notify_all();
    }
}

// Queues all buffers first, then waits for them in the order queued and puts each one back in the
// queue. Any failed read or queue call ends the loop. Before it leaves, it waits for reads still
// in flight and wakes a command that would otherwise wait for its timeout.
void acquisition_thread(rsr200_device* dev)
{
    const rsr200_d3xx_api* api = dev->t.api;
    auto ok = [&](FT_STATUS s) { return s == 0 || s == dev->t.pending; };
    bool failed = false;
    for (int i = 0; i < dev->transfers && !failed; ++i) {
        uint32_t transferred = 0;
        TransferEntry& e = dev->entries[i];
        e.pending = ok(api->FT_ReadPipeEx(dev->handle, kReadPipe, e.buffer, static_cast<uint32_t>(dev->transfer_size),
                                          &transferred, &e.ov))
                        ? 1
                        : 0;
        failed = !e.pending;
    }
    int current = 0;
    while (!failed && !dev->stop.load()) {
        TransferEntry& e = dev->entries[current];
        uint32_t transferred = 0;
        const FT_STATUS status = api->FT_GetOverlappedResult(dev->handle, &e.ov, &transferred, true);
        // Cleared right after the wait, so the clean-up below does not wait for the same read a
        // second time.
        e.pending = 0;
        if (status != 0 || dev->stop.load())
            break;
        // Must be done before the buffer is queued again, because the driver then writes over it.
        if (transferred > 0)
            process_read(dev, e.buffer, transferred);
        e.pending = ok(api->FT_ReadPipeEx(dev->handle, kReadPipe, e.buffer, static_cast<uint32_t>(dev->transfer_size),
                                          &transferred, &e.ov))
                        ? 1
                        : 0;
        if (!e.pending)
            break;
        current = (current + 1) % dev->transfers;
    }
    // Buffers still owned by the driver have to come back before rsr200_close frees them.
    for (int i = 0; i < dev->transfers; ++i) {
        if (dev->entries[i].pending) {
            uint32_t transferred = 0;
            api->FT_GetOverlappedResult(dev->handle, &dev->entries[i].ov, &transferred, true);
            dev->entries[i].pending = 0;
        }
    }
    {
        // Changed under reply_mutex so that a command cannot test running, miss the change and
        // then go to sleep after the notification.
        std::lock_guard<std::mutex> lock(dev->reply_mutex);
        dev->running.store(0);
    }
    dev->reply_cond.notify_all();
}

// Sets channel count, width and frame size together and resets the outputs to one per device
// channel. A custom output map therefore has to be set after the mode or format. Example: 24 bits
// and 2 channels give 3 * 2 * 2 = 12 bytes.
void set_layout(rsr200_device* dev, int channels, int width)
{
    dev->channels.store(channels);
    dev->width.store(width);
    dev->frame_bytes.store(width / 8 * 2 * channels);
    dev->map[0] = 0;
    dev->map[1] = 1;
    dev->outputs = channels;
}

}  // namespace

// Passing null for api returns to the real D3XX library. Only the pointers are stored, so the
// table and the name must outlive their use.
void rsr200_set_transport(const rsr200_d3xx_api* api, const char* library, FT_STATUS pending)
{
    std::lock_guard<std::mutex> lock(g_transport_lock);
    g_test_api = api;
    g_test_library = library ? library : "";
    g_test_pending = pending;
}

// Needs no device. Any code outside 0 to -9, positive ones included, gives "unknown error".
const char* rsr200_status_string(int code)
{
    switch (code) {
    case 0: return "ok";
    case -1: return "no RSR200 device found";
    case -2: return "device is already opened by another process";
    case -3: return "failed to open device";
    case -4: return "USB transfer failed";
    case -5: return "timed out waiting for the device";
    case -6: return "device is not open";
    case -7: return "invalid argument";
    case -8: return "not supported by this firmware version";
    case -9: return "out of memory";
    default: return "unknown error";
    }
}

const char* rsr200_last_error(const rsr200_device* dev) { return dev ? dev->error : "no device"; }

const char* rsr200_last_open_error() { return g_open_error; }

// Only mode 2 delivers two channels. Unknown modes give 1, so the mode has to be checked
// separately.
int rsr200_mode_channel_count(int mode) { return mode == 2 ? 2 : 1; }

// Returns how many entries were filled, at most capacity, or a negative code. With infos null it
// returns that same capped count without writing.
int rsr200_enumerate(rsr200_device_info* infos, int capacity)
{
    const Transport t = transport();
    if (!t.api)
        return RSR200_NO_DEVICE;
    uint32_t count = 0;
    if (t.api->FT_CreateDeviceInfoList(&count) != 0)
        return RSR200_USB;
    if (count == 0)
        return 0;
    std::vector<rsr200_device_list_node> nodes;
    try {
        nodes.resize(count);
    } catch (const std::bad_alloc&) {
        return RSR200_NO_MEMORY;
    }
    // The count is passed in again and may come back changed, so it is tested once more below.
    if (t.api->FT_GetDeviceInfoList(nodes.data(), &count) != 0)
        return RSR200_USB;
    if (count == 0 || capacity <= 0)
        return 0;
    const int n = static_cast<int>(count) < capacity ? static_cast<int>(count) : capacity;
    if (!infos)
        return n;
    for (int i = 0; i < n; ++i) {
        std::memset(&infos[i], 0, sizeof infos[i]);
        // The precision limits how much of the library's fixed-size field is read, and snprintf
        // ends the copy with a zero.
        std::snprintf(infos[i].serial, sizeof infos[i].serial, "%.15s", nodes[static_cast<size_t>(i)].SerialNumber);
        std::snprintf(infos[i].description, sizeof infos[i].description, "%.63s", nodes[static_cast<size_t>(i)].Description);
        infos[i].in_use = (nodes[static_cast<size_t>(i)].Flags & 1) ? 1 : 0;
    }
    return n;
}

// Opens the receiver with the given serial, or the first listed one without it. *out stays null
// unless 0 is returned. The order matters: ring, handle, buffers, thread, first packet, and then
// commands, since replies need the thread and incoming packets.
int rsr200_open(const rsr200_open_options* options, rsr200_device** out)
{
    if (!out)
        return RSR200_INVALID;
    *out = nullptr;
    std::lock_guard<std::mutex> open_lock(g_open_error_lock);
    const Transport t = transport();
    if (!t.api) {
        std::snprintf(g_open_error, sizeof g_open_error, "%s", rsr200_d3xx_error());
        return RSR200_NO_DEVICE;
    }
    auto* dev = new (std::nothrow) rsr200_device;
    if (!dev) {
        g_open_error[0] = '\0';
        return RSR200_NO_MEMORY;
    }
    dev->t = t;
    const char* serial = options ? options->serial : nullptr;
    // The defaults put 256 * 65536 bytes, or 16 MiB, in flight in front of a 64 MiB ring.
    dev->transfers = options && options->transfers > 0 ? options->transfers : 256;
    dev->transfer_size = options && options->transfer_size > 0 ? options->transfer_size : 65536;
    const uint64_t ring_bytes = options && options->ring_bytes ? options->ring_bytes : 67108864;
    // process_read looks for packets from the start of each buffer, so a read must hold whole
    // packets.
    if (dev->transfer_size % kPacket != 0) {
        delete dev;
        std::snprintf(g_open_error, sizeof g_open_error, "transfer size %d is not a multiple of 4096",
                      dev->transfer_size);
        return RSR200_INVALID;
    }
    std::vector<rsr200_device_list_node> nodes;
    // Copies the error text out before rsr200_close deletes the device that holds it. rsr200_close
    // copes with a half-built device, so each failure from here on can use this.
    auto fail = [&](int code) {
        std::snprintf(g_open_error, sizeof g_open_error, "%s", dev->error);
        rsr200_close(dev);
        return code;
    };
    if (!dev->ring.allocate(ring_bytes))
        return fail(RSR200_NO_MEMORY);
    uint32_t count = 0;
    FT_STATUS status = t.api->FT_CreateDeviceInfoList(&count);
    if (status != 0)
        return fail(set_error(dev, RSR200_USB, "%s failed to list the D3XX devices (FT status %lu)", t.library,
                              static_cast<unsigned long>(status)));
    if (count == 0)
        return fail(set_error(dev, RSR200_NO_DEVICE, "no D3XX devices found (library %s)", t.library));
    try {
        nodes.resize(count);
    } catch (const std::bad_alloc&) {
        return fail(RSR200_NO_MEMORY);
    }
    status = t.api->FT_GetDeviceInfoList(nodes.data(), &count);
    if (status != 0)
        return fail(set_error(dev, RSR200_USB, "%s failed to read the D3XX device list (FT status %lu)", t.library,
                              static_cast<unsigned long>(status)));
    if (count == 0)
        return fail(set_error(dev, RSR200_NO_DEVICE, "no RSR200 device matched"));
    int chosen = 0;
    if (serial && *serial) {
        chosen = -1;
        for (uint32_t i = 0; i < count && chosen < 0; ++i)
            if (std::strncmp(nodes[i].SerialNumber, serial, sizeof nodes[i].SerialNumber) == 0 &&
                std::strlen(serial) < sizeof nodes[i].SerialNumber)
                chosen = static_cast<int>(i);
        if (chosen < 0)
            return fail(set_error(dev, RSR200_NO_DEVICE, "no RSR200 device matched"));
    }
    const rsr200_device_list_node& node = nodes[static_cast<size_t>(chosen)];
    if (node.Flags & 1)
        return fail(set_error(dev, RSR200_IN_USE, "device %.15s is already opened by another process", node.SerialNumber));
    std::snprintf(dev->serial, sizeof dev->serial, "%.15s", node.SerialNumber);
    // The device is opened by its position in the list just read, passed in place of a pointer.
    if (t.api->FT_Create(reinterpret_cast<void*>(static_cast<uintptr_t>(chosen)), RSR200_OPEN_FLAGS, &dev->handle) != 0) {
        dev->handle = nullptr;
        return fail(set_error(dev, RSR200_OPEN_FAILED, "FT_Create failed"));
    }
    // The trailing parentheses zero the entries, so rsr200_close can tell by a null buffer which
    // ones were not set up.
    dev->entries = new (std::nothrow) TransferEntry[static_cast<size_t>(dev->transfers)]();
    if (!dev->entries)
        return fail(RSR200_NO_MEMORY);
    for (int i = 0; i < dev->transfers; ++i) {
        TransferEntry& e = dev->entries[i];
        e.buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(dev->transfer_size)));
        if (!e.buffer)
            return fail(RSR200_NO_MEMORY);
        if (t.api->FT_InitializeOverlapped(dev->handle, &e.ov) != 0) {
            std::free(e.buffer);
            // Nulled so that rsr200_close neither frees it again nor releases an overlapped
            // structure that failed to initialise.
            e.buffer = nullptr;
            return fail(set_error(dev, RSR200_USB, "FT_InitializeOverlapped failed"));
        }
    }
    if (t.api->FT_InitializeOverlapped(dev->handle, &dev->command_ov) != 0)
        return fail(set_error(dev, RSR200_USB, "FT_InitializeOverlapped failed for the command pipe"));
    dev->command_ov_ready = true;
    // Announces the fixed read size for stream mode; the acquisition thread then requests exactly
    // this size each time.
    t.api->FT_SetStreamPipe(dev->handle, false, false, kReadPipe, static_cast<uint32_t>(dev->transfer_size));
    // Set before the thread starts, because command gives up on a reply as soon as it sees running
    // at 0.
    dev->running.store(1);
    dev->stop.store(0);
    try {
        dev->acquisition = std::thread(acquisition_thread, dev);
    } catch (const std::exception&) {
        dev->running.store(0);
        return fail(set_error(dev, RSR200_USB, "failed to start the acquisition thread"));
    }
    bool data = false;
    // Up to 300 waits of 10 ms, about 3 s. Nothing has been sent yet, so this relies on the
    // receiver delivering packets on its own.
    for (int i = 0; i < 300 && !data; ++i) {
        {
            std::lock_guard<std::mutex> lock(dev->status_mutex);
            data = dev->packets_received > 0;
        }
        if (!data)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!data)
        return fail(set_error(dev, RSR200_TIMEOUT, "no data from the device after 3 s"));
    if (int rc = rsr200_get_version(dev, nullptr); rc != 0)
        return fail(rc);
    // Brings register 5 in line with the fresh host copy: ADC1 on HF1, ADC2 fed from ADC1, antenna
    // power and preamp off.
    dev->switch_word = 0;
    command_f5_switch(dev);
    rsr200_set_phase(dev, 8192, 0.0);
    *out = dev;
    return 0;
}

// Makes a device with only the ring and the packet decoding. Streaming is on at once, so packets
// given to rsr200_process_read can be fetched with rsr200_read; commands return RSR200_NOT_OPEN.
rsr200_device* rsr200_open_detached(uint64_t ring_bytes)
{
    auto* dev = new (std::nothrow) rsr200_device;
    if (!dev)
        return nullptr;
    if (!dev->ring.allocate(ring_bytes)) {
        delete dev;
        return nullptr;
    }
    dev->detached = true;
    dev->streaming.store(1);
    return dev;
}

void rsr200_process_read(rsr200_device* dev, const uint8_t* bytes, uint32_t n)
{
    if (dev && bytes)
        process_read(dev, bytes, n);
}

// Accepts null, detached and partly opened devices. Nobody may use the pointer afterwards.
void rsr200_close(rsr200_device* dev)
{
    if (!dev)
        return;
    // Sent while the thread still runs, and without asking for a reply.
    if (dev->streaming.exchange(0) && dev->handle) {
        uint8_t msg[8] = {0, 0, 0, 0, 0x16, 0x02, 0, 0};
        command(dev, msg, sizeof msg, nullptr);
    }
    const rsr200_d3xx_api* api = dev->t.api;
    if (dev->acquisition.joinable()) {
        // stop goes up before the abort, so the thread leaves its loop once the abort ends its
        // wait. The join must come before the buffers are freed, because the thread still uses
        // them.
        dev->stop.store(1);
        api->FT_AbortPipe(dev->handle, kReadPipe);
        dev->acquisition.join();
    }
    if (dev->handle) {
        // Overlapped structures are released while the handle is still open, since the calls need
        // it.
        api->FT_ClearStreamPipe(dev->handle, false, false, kReadPipe);
        for (int i = 0; dev->entries && i < dev->transfers; ++i) {
            if (dev->entries[i].buffer) {
                api->FT_ReleaseOverlapped(dev->handle, &dev->entries[i].ov);
                std::free(dev->entries[i].buffer);
            }
        }
        if (dev->command_ov_ready)
            api->FT_ReleaseOverlapped(dev->handle, &dev->command_ov);
        api->FT_Close(dev->handle);
        dev->handle = nullptr;
    } else {
        for (int i = 0; dev->entries && i < dev->transfers; ++i)
            std::free(dev->entries[i].buffer);
    }
    delete[] dev->entries;
    dev->ring.release();
    delete dev;
}

// Asks for the serial and version word and stores both. out32 may be null; otherwise it gets the
// serial in its first 16 bytes and the firmware text in the last 16.
int rsr200_get_version(rsr200_device* dev, char* out32)
{
    if (!dev)
        return RSR200_INVALID;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint8_t msg[8] = {0, 0, 0, 0, 0x12, 0, 0, 0};
        uint8_t reply[8];
        if (int rc = command(dev, msg, sizeof msg, reply); rc != 0)
            return rc;
        // A reply that does not start with this opcode belongs to something else, so the question
        // is asked again, up to five times.
        if (reply[0] != 0x12)
            continue;
        // The serial is 24 bits, low byte first, and printed in decimal. The version word is
        // printed in hex, so 0x225 reads "225".
        const uint32_t serial = static_cast<uint32_t>(reply[1] | reply[2] << 8 | reply[3] << 16);
        uint32_t word;
        std::memcpy(&word, reply + 4, 4);
        std::snprintf(dev->serial, sizeof dev->serial, "%u", serial);
        std::snprintf(dev->firmware, sizeof dev->firmware, "%x", word);
        dev->firmware_word = word;
        if (out32) {
            std::memset(out32, 0, 32);
            std::memcpy(out32, dev->serial, sizeof dev->serial);
            std::memcpy(out32 + 16, dev->firmware, sizeof dev->firmware);
        }
        return 0;
    }
    return set_error(dev, RSR200_TIMEOUT, "no version response from device");
}

// Does nothing if streaming is already on. Old samples and counters are dropped while the flag is
// still 0, and the flag goes up only after the command was written, so earlier payloads are not
// queued.
int rsr200_start(rsr200_device* dev)
{
    if (!linked(dev))
        return RSR200_NOT_OPEN;
    if (dev->streaming.load())
        return 0;
    dev->ring.discard();
    dev->lost_frames.store(0);
    dev->overrun.store(0);
    dev->delivered = 0;
    {
        std::lock_guard<std::mutex> lock(dev->status_mutex);
        dev->peak_fill = dev->packets_lost = dev->packets_overrun = dev->first_loss_at = dev->largest_gap = 0;
        dev->packets_since_start = 0;
        // The next packet then sets the expected number, so packets passed between two runs are
        // not counted as lost.
        dev->first_seen = 0;
    }
    uint8_t msg[8] = {0, 0, 0, 0, 0x15, 0x02, 0, 0};
    if (int rc = command(dev, msg, sizeof msg, nullptr); rc != 0)
        return rc;
    dev->streaming.store(1);
    return 0;
}

int rsr200_stop(rsr200_device* dev)
{
    if (!linked(dev))
        return RSR200_NOT_OPEN;
    // Only the call that turns the flag off sends the message. Samples already in the ring can
    // still be read until the next start discards them.
    if (!dev->streaming.exchange(0))
        return 0;
    uint8_t msg[8] = {0, 0, 0, 0, 0x16, 0x02, 0, 0};
    return command(dev, msg, sizeof msg, nullptr);
}

int rsr200_reset_device(rsr200_device* dev)
{
    if (!dev)
        return RSR200_INVALID;
    uint8_t msg[8] = {0, 0, 0, 0, 0xB2, 0, 0, 0};
    return command(dev, msg, sizeof msg, nullptr);
}

int rsr200_set_adc_clock(rsr200_device* dev, int internal_reference, double clock_mhz)
{
    if (!dev)
        return RSR200_INVALID;
    if (!std::isfinite(clock_mhz))
        return set_error(dev, RSR200_INVALID, "ADC clock must be a number");
    const double clock = clock_mhz < 70.0 ? 70.0 : (clock_mhz > 200.0 ? 200.0 : clock_mhz);
    {
        std::lock_guard<std::mutex> lock(dev->status_mutex);
        dev->gps_reference = internal_reference == 0 ? 1 : 0;
    }
    uint8_t msg[8] = {0, 0, 0, 0, 0xF2, 0, 0, 0};
    // Versions compare as hex words that read like the printed text, so 0x222 is firmware "222".
    if (firmware_older(dev, 0x222)) {
        if (clock != std::floor(clock))
            return set_error(dev, RSR200_FIRMWARE, "ADC clock %.1f MHz needs firmware 222 or newer", clock_mhz);
        // Older firmware takes whole MHz in one byte, which holds the limit of 200.
        msg[5] = static_cast<uint8_t>(static_cast<int>(clock + 0.5));
        msg[6] = internal_reference ? 1 : 0;
    } else {
        // Newer firmware takes tenths of a MHz in 15 bits, with bit 15 for the internal reference.
        // 160.0 gives 1600 = 0x640, sent as 40 06, or 40 86 with the internal reference.
        const int c = static_cast<int>(clock * 10.0 + 0.5);
        msg[5] = static_cast<uint8_t>(c & 0xFF);
        msg[6] = static_cast<uint8_t>((internal_reference ? 0x80 : 0) | ((c >> 8) & 0x7F));
    }
    uint8_t reply[8];
    return command(dev, msg, sizeof msg, reply);
}

int rsr200_set_operation_mode(rsr200_device* dev, int mode, int decimation, int width_bits, int* restart)
{
    if (!dev)
        return RSR200_INVALID;
    if (width_bits != 16 && width_bits != 24)
        return set_error(dev, RSR200_INVALID, "iq_bits must be 16 or 24");
    // A power of two has a single bit set, so it shares no bit with the number one below it: 8 & 7
    // is 0, but 12 & 11 is 8.
    if (decimation < 2 || decimation > 64 || (decimation & (decimation - 1)) != 0)
        return set_error(dev, RSR200_INVALID, "decimation must be a power of two between 2 and 64");
    if (width_bits == 24 && (mode == 1 || mode == 2) && firmware_older(dev, 0x225))
        return set_error(dev, RSR200_FIRMWARE, "24-bit mode on HF2 needs firmware 225 or newer");
    if (mode < 0 || mode >= 7)
        return set_error(dev, RSR200_INVALID, "unknown channel mode");
    static const uint8_t kModeBytes[7] = {0x00, 0x00, 0x00, 0x01, 0x0A, 0x02, 0x03};
    int log2 = 0;
    while ((1 << log2) < decimation)
        ++log2;
    // The low three bits hold log2 of the decimation minus 1, at most 5, so they stay clear of the
    // flags from 0x08 up. Decimation 8 with 16 bits gives 0x22, and 0x32 in mode 2.
    uint8_t setup = static_cast<uint8_t>(log2 - 1);
    if (mode == 1)
        setup |= 0x08;
    if (mode == 2)
        setup |= 0x10;
    if (width_bits == 16)
        setup |= 0x20;
    uint8_t msg[12] = {0, 0, 0, 0, 0xB4, 0x01, setup, kModeBytes[mode]};
    uint8_t reply[8];
    if (int rc = command(dev, msg, sizeof msg, reply); rc != 0)
        return rc;
    if (restart)
        *restart = reply[1] != 0;
    // Changed only after the receiver has answered, so a failed command leaves the old layout in
    // force.
    set_layout(dev, rsr200_mode_channel_count(mode), width_bits);
    return 0;
}

// Changes only how the host reads the payload and sends nothing, so it must agree with what the
// packets really contain.
int rsr200_set_stream_format(rsr200_device* dev, int channels, int width_bits)
{
    if (!dev)
        return RSR200_INVALID;
    if (channels != 1 && channels != 2)
        return set_error(dev, RSR200_INVALID, "channels must be 1 or 2");
    if (width_bits != 16 && width_bits != 24)
        return set_error(dev, RSR200_INVALID, "iq_bits must be 16 or 24");
    set_layout(dev, channels, width_bits);
    return 0;
}

// Chooses which device channels go to the caller's buffers. Both outputs may use the same channel,
// and with one output the other channel is skipped during conversion.
int rsr200_set_output_map(rsr200_device* dev, const int* map, int outputs)
{
    if (!dev || !map || (outputs != 1 && outputs != 2))
        return RSR200_INVALID;
    const int channels = dev->channels.load();
    for (int i = 0; i < outputs; ++i) {
        if (map[i] < 0 || map[i] >= channels)
            return set_error(dev, RSR200_INVALID, "output %d maps to device channel %d, but the current mode has %d",
                             i, map[i], channels);
        dev->map[i] = map[i];
    }
    dev->outputs = outputs;
    return 0;
}

// Any negative channel is sent as 2, which is neither of the single channels 0 and 1.
int rsr200_set_lo(rsr200_device* dev, int channel, uint32_t frequency_hz)
{
    if (!dev)
        return RSR200_INVALID;
    if (channel > 1)
        return set_error(dev, RSR200_INVALID, "channel must be 0, 1 or -1");
    uint8_t msg[12] = {0, 0, 0, 0, 0xB0, static_cast<uint8_t>(channel < 0 ? 2 : channel)};
    put32(msg + 6, frequency_hz);
    uint8_t reply[8];
    return command(dev, msg, sizeof msg, reply);
}

int rsr200_set_attenuation(rsr200_device* dev, int adc_index, int db)
{
    if (!dev)
        return RSR200_INVALID;
    if (adc_index < 0 || adc_index > 1)
        return set_error(dev, RSR200_INVALID, "adc_index must be 0 or 1");
    // The register has no sign, so -7 to 28 dB is moved up to 0 to 35; 0 dB is sent as 7. ADC 0
    // uses register 1 and ADC 1 register 2.
    const int clamped = db < -7 ? -7 : (db > 28 ? 28 : db);
    return register_write(dev, static_cast<uint8_t>(adc_index + 1), static_cast<uint16_t>(clamped + 7));
}

int rsr200_set_auto_attenuation(rsr200_device* dev, int threshold, uint32_t hold, uint16_t gain1, uint16_t gain2)
{
    if (!dev)
        return RSR200_INVALID;
    if (firmware_older(dev, 0x225))
        return set_error(dev, RSR200_FIRMWARE, "automatic attenuation needs firmware 225 or newer");
    const int t = threshold < 0 ? 0 : (threshold > 5 ? 5 : threshold);
    // The message has three bytes for the hold value, so anything larger is cut to the 24-bit
    // maximum.
    const uint32_t h = hold > 0xFFFFFF ? 0xFFFFFF : hold;
    uint8_t msg[16] = {0, 0, 0, 0, 0xB1, static_cast<uint8_t>(t)};
    msg[6] = static_cast<uint8_t>(h);
    msg[7] = static_cast<uint8_t>(h >> 8);
    msg[8] = static_cast<uint8_t>(h >> 16);
    put16(msg + 9, gain1);
    put16(msg + 11, gain2);
    uint8_t reply[8];
    return command(dev, msg, sizeof msg, reply);
}

int rsr200_set_clock_correction(rsr200_device* dev, double offset_hz)
{
    if (!dev)
        return RSR200_INVALID;
    // Written as a negated comparison so that NaN is refused too. The limit also keeps the
    // conversion to an integer in range.
    if (!(std::fabs(offset_hz) < 1e9))
        return set_error(dev, RSR200_INVALID, "clock correction out of range");
    const int64_t v = static_cast<int64_t>(offset_hz * 10.0);
    const uint16_t value = static_cast<uint16_t>(v >= 0x8000 ? v + 0x8000 : v);
    return register_write(dev, 0, value);
}

int rsr200_set_phase(rsr200_device* dev, uint16_t magnitude, double degrees)
{
    if (!dev)
        return RSR200_INVALID;
    if (!(std::fabs(degrees) < 1e6))
        return set_error(dev, RSR200_INVALID, "phase out of range");
    // A half turn is 32768 steps, so the 16-bit field covers a full circle and wraps by itself: 90
    // degrees is 16384, -90 is 0xC000 and 360 is 0.
    const int64_t phase = static_cast<int64_t>(degrees * 32768.0 / 180.0);
    uint8_t msg[12] = {0, 0, 0, 0, 0xB0, 0x09};
    put16(msg + 6, magnitude);
    put16(msg + 8, static_cast<uint16_t>(phase));
    uint8_t reply[8];
    return command(dev, msg, sizeof msg, reply);
}

int rsr200_set_adc2_clock_phase(rsr200_device* dev, int invert)
{
    if (!dev)
        return RSR200_INVALID;
    dev->switch_word = static_cast<uint16_t>(invert ? dev->switch_word | 0x01 : dev->switch_word & ~0x01);
    return command_f5_switch(dev);
}

int rsr200_set_input_adc1(rsr200_device* dev, int input)
{
    if (!dev)
        return RSR200_INVALID;
    if (input != 0 && input != 2)
        return set_error(dev, RSR200_INVALID, "ADC1 input must be HF1 or VHF");
    dev->switch_word = static_cast<uint16_t>(input == 2 ? dev->switch_word | 0x02 : dev->switch_word & ~0x02);
    return command_f5_switch(dev);
}

int rsr200_set_input_adc2(rsr200_device* dev, int input)
{
    if (!dev)
        return RSR200_INVALID;
    if (input != 1 && input != 3)
        return set_error(dev, RSR200_INVALID, "ADC2 input must be HF2 or ADC1");
    // Here the set bit means HF2, so a cleared word feeds ADC2 from ADC1.
    dev->switch_word = static_cast<uint16_t>(input == 1 ? dev->switch_word | 0x04 : dev->switch_word & ~0x04);
    return command_f5_switch(dev);
}

int rsr200_set_vhf_preamp(rsr200_device* dev, int on)
{
    if (!dev)
        return RSR200_INVALID;
    dev->switch_word = static_cast<uint16_t>(on ? dev->switch_word | 0x80 : dev->switch_word & ~0x80);
    return command_f5_switch(dev);
}

int rsr200_set_antenna_power(rsr200_device* dev, int channel, int mode)
{
    if (!dev)
        return RSR200_INVALID;
    if (channel < 0 || channel > 1)
        return set_error(dev, RSR200_INVALID, "channel must be 0 or 1");
    if (mode < 0 || mode > 2)
        return set_error(dev, RSR200_INVALID, "unknown antenna power mode");
    const int shift = channel == 0 ? 3 : 5;
    // Modes 0, 1 and 2 become the bit pairs 00, 01 and 11. Mode 2 on channel 1 gives 3 << 5 =
    // 0x60. The old pair is cleared first so that no bit of the previous mode remains.
    const uint16_t bits = static_cast<uint16_t>((mode == 0 ? 0 : (mode == 1 ? 1 : 3)) << shift);
    dev->switch_word = static_cast<uint16_t>((dev->switch_word & ~(3 << shift)) | bits);
    return command_f5_switch(dev);
}

int rsr200_send_uart(rsr200_device* dev, int channel, uint16_t word)
{
    if (!dev)
        return RSR200_INVALID;
    if (channel < 0 || channel > 1)
        return set_error(dev, RSR200_INVALID, "channel must be 0 or 1");
    // Channel 0 uses register 6 and channel 1 register 7; bit 15 of the word is dropped.
    return register_write(dev, static_cast<uint8_t>(6 + channel), word & 0x7FFF);
}

// Copies up to capacity frames from the ring into the buffers and returns the number, or 0 on a
// timeout or a reported loss. It waits only for the first frame and then takes what is there.
int rsr200_read(rsr200_device* dev, void* const* buffers, int capacity, int format, int64_t timeout_us,
                rsr200_read_info* info)
{
    if (!linked(dev))
        return RSR200_NOT_OPEN;
    if (!buffers || capacity < 1)
        return RSR200_INVALID;
    if (info) {
        info->lost_frames = dev->lost_frames.load();
        info->overrun = dev->overrun.load();
        info->frames_delivered = dev->delivered;
        // A loss is reported by a call of its own that returns 0 frames, ahead of samples still in
        // the ring. Without info the counters stay until a call that passes it.
        if (info->lost_frames || info->overrun) {
            dev->lost_frames.store(0);
            dev->overrun.store(0);
            return 0;
        }
    }
    const int channels = dev->channels.load();
    const int width = dev->width.load();
    const uint64_t frame = static_cast<uint64_t>(dev->frame_bytes.load());
    SampleRing& ring = dev->ring;
    // Only this side moves the read position, so a relaxed load is enough. The acquire load of the
    // write position makes the bytes in front of it visible.
    uint64_t read = ring.read.load(std::memory_order_relaxed);
    auto fill = [&] { return ring.fill(ring.write.load(std::memory_order_acquire), read); };
    if (fill() < frame) {
        // Time is counted in sleeps of 1 ms, so the real wait can be longer. A timeout of 0
        // returns at once when no whole frame is there.
        for (int64_t t = 0;; t += 1000) {
            if (t >= timeout_us)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fill() >= frame)
                break;
        }
    }
    int written = 0;
    while (written < capacity) {
        const uint64_t available = fill();
        if (available < frame)
            break;
        const uint64_t contiguous = ring.contiguous(read);
        // The frame runs over the end of the ring. With 4 bytes left of a 12-byte frame, 4 come
        // from the end and 8 from the start. The largest frame is 12 bytes, so 16 are enough.
        if (contiguous < frame) {
            uint8_t gathered[16];
            std::memcpy(gathered, ring.storage + read, contiguous);
            std::memcpy(gathered + contiguous, ring.storage, frame - contiguous);
            convert_frames(gathered, 1, channels, width, format, buffers, static_cast<size_t>(written), dev->map,
                           dev->outputs);
            read = (read + frame) & ring.mask;
            ++written;
        } else {
            // As many whole frames as fit before the end of the ring, limited by the room left in
            // the buffers.
            uint64_t k = contiguous / frame;
            if (k > static_cast<uint64_t>(capacity - written))
                k = static_cast<uint64_t>(capacity - written);
            convert_frames(ring.storage + read, static_cast<int>(k), channels, width, format, buffers,
                           static_cast<size_t>(written), dev->map, dev->outputs);
            read = (read + k * frame) & ring.mask;
            written += static_cast<int>(k);
        }
        // Given back only after conversion, since the writer may overwrite these bytes as soon as
        // it sees the new position.
        ring.read.store(read, std::memory_order_release);
    }
    dev->delivered += static_cast<uint64_t>(written);
    return written;
}

// Reading has side effects: the temperature average, the overflow and attenuation counts and the
// ring peak start afresh with each call, so two callers would share the counts between them.
int rsr200_get_status(rsr200_device* dev, rsr200_status* status)
{
    if (!dev || !status)
        return RSR200_INVALID;
    std::lock_guard<std::mutex> lock(dev->status_mutex);
    if (dev->temp_count > 0) {
        const double mean = dev->temp_sum / static_cast<double>(dev->temp_count);
        // The first mean is taken as it is; later ones move the value by a tenth, so 50 with a new
        // mean of 60 gives 51. How fast it follows depends on how often this is called.
        dev->temp_smoothed = dev->temp_valid ? 0.9 * dev->temp_smoothed + 0.1 * mean : mean;
        dev->temp_valid = 1;
        dev->temp_sum = 0.0;
        dev->temp_count = 0;
    }
    status->temperature = dev->temp_valid ? dev->temp_smoothed : 50.0;
    status->gps_locked = dev->gps_locked;
    status->gps_reference = dev->gps_reference;
    status->adc1_overflow_packets = dev->adc1_overflow;
    status->adc2_overflow_packets = dev->adc2_overflow;
    status->auto_att_packets = dev->auto_att;
    status->packets_received = dev->packets_received;
    status->packets_lost = dev->packets_lost;
    status->packets_overrun = dev->packets_overrun;
    status->first_loss_at = dev->first_loss_at;
    status->largest_gap = dev->largest_gap;
    // Highest fill since the last call in percent: 16 MiB in a 64 MiB ring gives 25.
    status->ring_usage = static_cast<int>(dev->peak_fill * 100 / dev->ring.size);
    dev->peak_fill = 0;
    dev->adc1_overflow = dev->adc2_overflow = dev->auto_att = 0;
    return 0;
}
