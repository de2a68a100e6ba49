// A libusb-1.0 of the tests: a bus with a scripted Perseus (FX2 with or
// without firmware, EEPROM, FPGA, port E, samples paced at the image's rate)
// and RSR200 (FT601 bridge requests, command replies inside 4096-byte
// packets, packet gaps, silence, unplugging), from fake_script.h's script.
//
// Script words: perseus serial= code= release= version= firmware=0|1
// packet= product= fpga_fail=1 unplug_after_ms= ; rsr200 serial= firmware=
// (hex version word) mode_reply= temp= gps_locked=1 gap=<from>:<to> silent=1
// mute=1 unplug_after_ms= held=1. Packet numbers and the unplug clock start
// at the stream start. As on Linux, a device that another process uses can be
// opened and read, but its interface 0 cannot be claimed (LIBUSB_ERROR_BUSY;
// the claim takes a lock file beside the script); held=1 makes a device that
// cannot be opened at all (LIBUSB_ERROR_ACCESS).
#include "fake_script.h"

#include <libusb.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// Declared ahead because libusb_device holds a pointer to it, while the definition further down
// needs libusb_transfer and the script types.
struct Device;

}  // namespace

// m guards done and interrupted and is separate from g_bus. Where both are needed, g_bus is taken
// first and m inside complete(); the event functions let go of g_bus before they take m, so the
// two cannot deadlock.
struct libusb_context {
    std::mutex m;
    std::condition_variable cv;
    std::deque<libusb_transfer*> done;
    bool interrupted = false;
};

// One context's view of a device at one generation. Bus, address and pid are copied when the
// object is made, so after a firmware start an old object keeps its old identity and alive() turns
// false for it.
struct libusb_device {
    Device* dev = nullptr;
    libusb_context* ctx = nullptr;
    int generation = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
    uint16_t pid = 0;
};

// If claimed holds 0, this handle accounts for one count in Device::claims, which must be given
// back exactly once, by release or by close.
struct libusb_device_handle {
    libusb_device* device = nullptr;
    libusb_context* ctx = nullptr;
    std::set<int> claimed;
};

namespace {

// With timed false (a transfer timeout of 0) the deadline is ignored and the transfer waits for
// data, a cancel or the unplugging.
struct Pending {
    libusb_transfer* transfer;
    Clock::time_point deadline;
    bool timed;
};

// State of one scripted receiver, changed with g_bus held by both the ticker thread and the libusb
// functions. It outlives generations: a Perseus that restarts with firmware is still the same
// Device.
struct Device {
    fake::Entry script;
    bool perseus = false;
    bool present = true;
    int generation = 0;
    uint8_t address = 0;
    std::list<Pending> pending;  // IN transfers of the data endpoint
    // Number of handles in this process that hold interface 0. lock_fd is opened for the first and
    // closed after the last.
    int claims = 0;
    int lock_fd = -1;
    Clock::time_point last_tick = Clock::now();
    double credit = 0.0;  // bytes the pace allows
    // Empty until the stream starts; tick_device() compares it with the current time.
    std::optional<Clock::time_point> unplug_at;
    // Perseus
    bool firmware = false;
    // True between the write that stops the FX2 processor and the one that lets it run; only then
    // does the second write start the firmware.
    bool cpu_reset = false;
    size_t ram_bytes = 0;
    std::vector<uint8_t> image;
    uint8_t ctl = 0;
    uint32_t freg = 0;
    int rate = 2000000;
    std::deque<uint8_t> replies;
    // Running number from which the sample values are made. rsr_packet() advances it too, and no
    // command resets it.
    uint64_t sample = 0;
    // RSR200
    uint32_t packet_number = 0;
    bool streaming = false;
    int channels = 1;
    int width = 16;
    double adc_mhz = 128.0;
    int decimation = 64;
    // Goes up by one with each stored reply and is sent in every packet, so a reader can tell a
    // new reply from a repeat of the last one.
    uint8_t tag = 0;
    uint8_t reply[8] = {};
    // gap_to of 0 means that no gap is scripted.
    uint32_t gap_from = 0, gap_to = 0;
    bool gap_done = false;
    uint32_t pending_write_len = 0;
};

// Guards the devices, the device objects, the context list and the refuse flag. Functions ending
// in _locked expect the caller to hold it, as do the other helpers that take a Device.
std::mutex g_bus;
std::vector<std::unique_ptr<Device>> g_devices;
std::vector<std::unique_ptr<libusb_device>> g_device_objects;  // kept for the life of the process
std::vector<std::unique_ptr<libusb_context>> g_contexts;
bool g_loaded = false;
bool g_refuse_submits = false;
uint8_t g_next_address = 2;
std::thread g_ticker;
std::atomic<bool> g_ticker_run{false};

// Makes the libusb_device objects handed out so far stale, since alive() compares generations. The
// new address lets a user see that the device has come back.
void new_generation(Device& d)
{
    ++d.generation;
    d.address = g_next_address++;
}

// The object a context sees for the device as it is now.
libusb_device* object_for(libusb_context* ctx, Device& d)
{
    // Listing the devices again gives the same pointer for the same context and generation, so
    // callers may compare pointers between lists.
    for (auto& o : g_device_objects)
        if (o->dev == &d && o->ctx == ctx && o->generation == d.generation)
            return o.get();
    auto obj = std::make_unique<libusb_device>();
    obj->dev = &d;
    obj->ctx = ctx;
    obj->generation = d.generation;
    obj->bus = d.perseus ? 1 : 2;
    obj->address = d.address;
    // A Perseus shows 0x8613 before its firmware runs and 0x325C afterwards. The value is fixed
    // here, so the change shows only in an object of the next generation.
    obj->pid = d.perseus ? (d.firmware ? 0x325C : 0x8613) : 0x601F;
    g_device_objects.push_back(std::move(obj));
    return g_device_objects.back().get();
}

// Stands in for a null context: the first one ever created, or a new one if there is none yet. The
// caller holds g_bus.
libusb_context* default_context()
{
    if (g_contexts.empty())
        g_contexts.push_back(std::make_unique<libusb_context>());
    return g_contexts.front().get();
}

void load_locked(const std::string& script)
{
    g_devices.clear();
    for (const auto& e : fake::parse(script)) {
        // Entries of other kinds make no USB device and are passed over without an error.
        if (e.kind != "perseus" && e.kind != "rsr200")
            continue;
        auto d = std::make_unique<Device>();
        d->script = e;
        d->perseus = e.kind == "perseus";
        d->firmware = e.number("firmware", 0) != 0;
        // gap=100:105 gives gap_from 100 and gap_to 105. Without a colon both stay 0 and the
        // numbering has no gap.
        std::string gap = e.text("gap");
        if (auto colon = gap.find(':'); colon != std::string::npos) {
            d->gap_from = static_cast<uint32_t>(std::stoul(gap.substr(0, colon)));
            d->gap_to = static_cast<uint32_t>(std::stoul(gap.substr(colon + 1)));
        }
        new_generation(*d);
        g_devices.push_back(std::move(d));
    }
    g_loaded = true;
}

// The script from the environment is read at most once, and not at all if fake_usb_load() has
// already filled the bus.
void ensure_loaded()
{
    if (!g_loaded)
        load_locked(fake::script_from_environment());
}

// False after unplugging, and also for an object from before a firmware start. In the second case
// the user has to list and open the device again.
bool alive(const libusb_device* obj) { return obj->dev->present && obj->dev->generation == obj->generation; }

// Only queues the transfer; its callback runs later, in the thread that handles the context's
// events. That is why this may be called with g_bus held. The caller must take the transfer off
// the pending list as well, or it would complete twice.
void complete(libusb_transfer* t, libusb_transfer_status status, int length)
{
    t->status = status;
    t->actual_length = length;
    libusb_context* ctx = t->dev_handle->ctx;
    {
        std::lock_guard<std::mutex> lock(ctx->m);
        ctx->done.push_back(t);
    }
    ctx->cv.notify_all();
}

// Waiting transfers end with NO_DEVICE, as on a real unplugging. Since present is cleared first, a
// second call returns at once and the log gets a single line.
void unplug_locked(Device& d)
{
    if (!d.present)
        return;
    d.present = false;
    fake::log("%s %s unplugged", d.script.kind.c_str(), d.script.text("serial").c_str());
    for (auto& p : d.pending)
        complete(p.transfer, LIBUSB_TRANSFER_NO_DEVICE, 0);
    d.pending.clear();
}

// --- Perseus ---------------------------------------------------------------

// The test build's images begin with their file name.
std::string image_name(const std::vector<uint8_t>& image)
{
    // Only the first 40 bytes are searched, so the name and its extension must fit in them.
    const std::string head(image.begin(), image.begin() + static_cast<long>(std::min<size_t>(image.size(), 40)));
    const auto end = head.find(".rbs");
    // The name must start with perseus and contain .rbs; the 4 keeps the extension, so
    // perseus48k.rbs comes back whole. Anything else, an empty image included, gives a question
    // mark.
    return head.rfind("perseus", 0) == 0 && end != std::string::npos ? head.substr(0, end + 4) : std::string("?");
}

// Matches by prefix, so text after the rate does not matter. No entry is a prefix of another
// (perseus1m and perseus125k differ at the second digit), so the order of the table is free.
// Unknown names get 2000000.
int rate_of_image(const std::string& name)
{
    static const std::pair<const char*, int> rates[] = {
        {"perseus48k", 48000},    {"perseus95k", 95000},   {"perseus96k", 96000},   {"perseus125k", 125000},
        {"perseus192k", 192000},  {"perseus250k", 250000}, {"perseus500k", 500000}, {"perseus1m", 1000000},
        {"perseus1d6m", 1600000}, {"perseus2m", 2000000}};
    for (const auto& [prefix, rate] : rates)
        if (name.rfind(prefix, 0) == 0)
            return rate;
    return 2000000;
}

// The first byte selects the command. Answers are not returned here but appended to d.replies,
// which libusb_bulk_transfer() hands out on endpoint 0x81.
void perseus_command(Device& d, const uint8_t* b, int n)
{
    switch (b[0]) {
    case 0x00:
        d.image.insert(d.image.end(), b + 1, b + n);
        break;
    case 0x01:
        d.image.clear();
        break;
    // Ends an image upload. The answer is 1 only if image bytes have arrived and the script does
    // not ask for a failure; the rate follows the image name in either case.
    case 0x02: {
        const bool ok = !d.image.empty() && !d.script.number("fpga_fail", 0);
        // A hash over the whole image goes into the log beside size and name, so that a test can
        // notice changed or reordered bytes.
        uint64_t hash = 1469598103934665603ull;
        for (uint8_t x : d.image)
            hash = (hash ^ x) * 1099511628211ull;
        const std::string name = image_name(d.image);
        fake::log("perseus fpga %zu %s %016llx", d.image.size(), name.c_str(), static_cast<unsigned long long>(hash));
        d.rate = rate_of_image(name);
        d.replies.push_back(0x02);
        d.replies.push_back(ok ? 1 : 0);
        break;
    }
    case 0x03: {
        // One command byte, one control byte and four bytes of freg make six. A shorter command
        // changes no state but is still echoed below.
        if (n >= 6) {
            d.ctl = b[1];
            std::memcpy(&d.freg, b + 2, 4);
            fake::log("perseus sio %02X %08X", d.ctl, d.freg);
            // Control bit 0 starts the samples. Later commands with the bit set must not push the
            // unplugging back, hence the test that no time is set yet.
            if ((d.ctl & 1) && d.script.has("unplug_after_ms") && !d.unplug_at)
                d.unplug_at = Clock::now() + std::chrono::milliseconds(d.script.number("unplug_after_ms"));
        }
        d.replies.push_back(0x03);
        d.replies.insert(d.replies.end(), b + 1, b + n);
        break;
    }
    case 0x04:
        fake::log("perseus porte %02X", n > 1 ? b[1] : 0);
        break;
    // The address arrives low byte first. With the default script, address 8 and length 4 give 06
    // 01 E8 03 14 80: command, success, serial 1000 (0x03E8) and code 0x8014, each low byte first.
    case 0x06: {
        const uint16_t address = static_cast<uint16_t>(b[1] | b[2] << 8);
        const int length = b[3];
        uint8_t eeprom[256] = {};
        const uint16_t sn = static_cast<uint16_t>(d.script.number("serial", 1000));
        const uint16_t code = static_cast<uint16_t>(d.script.number("code", 0x8014));
        eeprom[8] = static_cast<uint8_t>(sn);
        eeprom[9] = static_cast<uint8_t>(sn >> 8);
        eeprom[10] = static_cast<uint8_t>(code);
        eeprom[11] = static_cast<uint8_t>(code >> 8);
        eeprom[12] = static_cast<uint8_t>(d.script.number("release", 2));
        eeprom[13] = static_cast<uint8_t>(d.script.number("version", 3));
        d.replies.push_back(0x06);
        d.replies.push_back(1);
        // The address wraps at 256, so a read past the end continues at byte 0 and stays inside
        // the array.
        for (int i = 0; i < length; ++i)
            d.replies.push_back(eeprom[(address + i) & 0xFF]);
        break;
    }
    case 0x08:
        fake::log("perseus shutdown");
        break;
    default:
        break;
    }
}

// Each sample is the counter and its negative as two 24-bit values, low byte first: sample 1 is 01
// 00 00 FF FF FF. A lost or doubled sample therefore shows as a jump in the values.
void perseus_fill(Device& d, uint8_t* buf, int n)
{
    // Only whole samples are written; up to five bytes at the end of a buffer whose size is no
    // multiple of 6 stay as they were.
    for (int i = 0; i + 6 <= n; i += 6, ++d.sample) {
        const uint32_t v = static_cast<uint32_t>(d.sample) & 0xFFFFFF;
        const uint32_t q = (0x1000000u - v) & 0xFFFFFF;
        buf[i] = static_cast<uint8_t>(v);
        buf[i + 1] = static_cast<uint8_t>(v >> 8);
        buf[i + 2] = static_cast<uint8_t>(v >> 16);
        buf[i + 3] = static_cast<uint8_t>(q);
        buf[i + 4] = static_cast<uint8_t>(q >> 8);
        buf[i + 5] = static_cast<uint8_t>(q >> 16);
    }
}

// --- RSR200 ----------------------------------------------------------------

uint32_t rsr_firmware(const Device& d) { return static_cast<uint32_t>(std::stoul(d.script.text("firmware", "225"), nullptr, 16)); }

// Nothing is sent here: the reply is kept and rsr_packet() puts it into every packet until the
// next one replaces it. With mute set neither reply nor tag changes, so the reader sees no answer.
void rsr_reply(Device& d, const uint8_t* r)
{
    if (d.script.number("mute", 0))
        return;
    std::memcpy(d.reply, r, 8);
    ++d.tag;
}

// The command code is at b[4], and the four bytes before it are not looked at. The caller must
// pass at least 8 bytes, because b[6] is read and n - 4 is used as a length.
void rsr_command(Device& d, const uint8_t* b, int n)
{
    fake::log("rsr200 cmd %s", fake::hex(b + 4, static_cast<size_t>(n - 4)).c_str());
    // A reply starts with the code of its command; bytes that a case does not fill stay 0.
    uint8_t r[8] = {b[4], 0, 0, 0, 0, 0, 0, 0};
    switch (b[4]) {
    case 0x12: {
        const uint32_t serial = static_cast<uint32_t>(d.script.number("serial", 4711));
        const uint32_t fw = rsr_firmware(d);
        // Only 24 bits of the serial number are sent, low byte first: 4711 is 0x1267 and becomes
        // 67 12 00.
        r[1] = static_cast<uint8_t>(serial);
        r[2] = static_cast<uint8_t>(serial >> 8);
        r[3] = static_cast<uint8_t>(serial >> 16);
        std::memcpy(r + 4, &fw, 4);
        rsr_reply(d, r);
        break;
    }
    // Starting gives no reply, so the tag does not move. Numbering begins again at 0, the gap is
    // armed again and, unlike on the Perseus, a new start also restarts the unplug clock.
    case 0x15:
        d.streaming = true;
        d.packet_number = 0;
        d.gap_done = false;
        if (d.script.has("unplug_after_ms"))
            d.unplug_at = Clock::now() + std::chrono::milliseconds(d.script.number("unplug_after_ms"));
        break;
    case 0x16:
        d.streaming = false;
        break;
    case 0xB4: {
        // Example: setup 0x35 has 5 in its low three bits, so decimation is 2 << 5 = 64; bit 0x10
        // gives two channels and bit 0x20 gives 16-bit samples.
        const uint8_t setup = b[6];
        d.decimation = 2 << (setup & 7);
        d.channels = (setup & 0x10) ? 2 : 1;
        d.width = (setup & 0x20) ? 16 : 24;
        r[1] = static_cast<uint8_t>(d.script.number("mode_reply", 0));
        rsr_reply(d, r);
        break;
    }
    case 0xF2:
        // From firmware 0x222 on the clock comes in tenths of a MHz over 15 bits: bytes 00 05 are
        // 0x0500 = 1280, hence 128.0. Older firmware sends whole MHz in one byte.
        d.adc_mhz = rsr_firmware(d) >= 0x222 ? (b[5] | (b[6] & 0x7F) << 8) / 10.0 : b[5];
        rsr_reply(d, r);
        break;
    case 0xB0: case 0xF5: case 0xB1:
        rsr_reply(d, r);
        break;
    default:
        break;
    }
}

// One 4096-byte packet into buf.
void rsr_packet(Device& d, uint8_t* buf)
{
    std::memcpy(buf, &d.packet_number, 4);
    // A frame is one pair of values per channel. One channel of 16 bits takes 4 bytes, so 1020
    // frames fit; two channels of 24 bits take 12 bytes, so 340 fit.
    const int frame_bytes = d.channels * 2 * d.width / 8;
    const int frames = 4080 / frame_bytes;
    uint8_t* p = buf + 4;
    for (int f = 0; f < frames; ++f, ++d.sample) {
        for (int c = 0; c < d.channels; ++c) {
            // The second channel runs 100 steps ahead, so swapped channels can be told apart. The
            // mask keeps values at 16383 or below, so they and their negatives fit into 16 bits.
            const int32_t i = static_cast<int32_t>((d.sample + 100 * c) & 0x3FFF);
            const int32_t values[2] = {i, -i};
            for (int32_t v : values) {
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                if (d.width == 24)
                    p[2] = static_cast<uint8_t>(v >> 16);
                p += d.width / 8;
            }
        }
    }
    // Frames of 4, 6, 8 or 12 bytes fill the 4080 bytes exactly, so with these formats the length
    // here is 0.
    std::memset(p, 0, static_cast<size_t>(buf + 4084 - p));
    buf[4084] = static_cast<uint8_t>(d.script.number("temp", 45) & 0x7F);
    const uint16_t word = d.script.number("gps_locked", 0) ? 0x0001 : 0x2000;
    buf[4085] = static_cast<uint8_t>(word);
    buf[4086] = static_cast<uint8_t>(word >> 8);
    buf[4087] = d.tag;
    std::memcpy(buf + 4088, d.reply, 8);
    // With gap=100:105 packet 100 is still sent and the next one is numbered 105, so 101 to 104
    // are missing. Only the number jumps, the sample counter runs on. gap_done limits this to once
    // per stream start.
    if (d.streaming && d.gap_to && !d.gap_done && d.packet_number == d.gap_from) {
        d.packet_number = d.gap_to;
        d.gap_done = true;
    } else {
        ++d.packet_number;
    }
}

// --- Pacing ------------------------------------------------------------------

void tick_device(Device& d, Clock::time_point now)
{
    // Time is measured rather than assumed from the sleep, so a late tick grants more bytes and
    // the average rate holds.
    const double dt = std::chrono::duration<double>(now - d.last_tick).count();
    d.last_tick = now;
    // Checked before timeouts and data, so that transfers still waiting at this moment end with
    // NO_DEVICE.
    if (d.unplug_at && now >= *d.unplug_at) {
        unplug_locked(d);
        return;
    }
    if (!d.present)
        return;
    // Expired transfers go before data is handed out, even if the credit would have covered them,
    // and they report 0 bytes.
    for (auto it = d.pending.begin(); it != d.pending.end();) {
        if (it->timed && now >= it->deadline) {
            complete(it->transfer, LIBUSB_TRANSFER_TIMED_OUT, 0);
            it = d.pending.erase(it);
        } else {
            ++it;
        }
    }
    // Stays 0 for a Perseus with control bit 0 clear and for a silent RSR200. By default the
    // RSR200 gives 128 MHz / 64 = 2 million frames of 4 bytes, times 4096/4080 for the packet
    // overhead, about 8.03 MB/s. The floor of 4 MB/s applies to slow setups, and packets flow
    // without a start command too, since replies travel inside them.
    double bytes_per_second = 0.0;
    if (d.perseus)
        bytes_per_second = (d.ctl & 1) ? d.rate * 6.0 : 0.0;
    else if (!d.script.number("silent", 0))
        bytes_per_second = std::max(d.adc_mhz * 1e6 / d.decimation * d.channels * 2 * d.width / 8 * 4096.0 / 4080.0, 4.0e6);
    // The cap limits the burst after a time without transfers to 4 MiB. A single transfer must not
    // be longer than that, or its credit would never suffice.
    d.credit = std::min(d.credit + dt * bytes_per_second, 4.0 * 1024 * 1024);
    // Strictly first in, first out: the oldest transfer waits for credit for its full length, and
    // shorter ones behind it wait as well.
    while (!d.pending.empty() && bytes_per_second > 0.0) {
        libusb_transfer* t = d.pending.front().transfer;
        if (d.credit < t->length)
            break;
        d.credit -= t->length;
        if (d.perseus) {
            perseus_fill(d, t->buffer, t->length);
            d.pending.pop_front();
            complete(t, LIBUSB_TRANSFER_COMPLETED, t->length);
        } else {
            // Only whole packets are filled and reported: a length of 10000 yields 2 packets and
            // 8192 bytes.
            const int packets = t->length / 4096;
            for (int k = 0; k < packets; ++k)
                rsr_packet(d, t->buffer + 4096 * k);
            d.pending.pop_front();
            complete(t, LIBUSB_TRANSFER_COMPLETED, packets * 4096);
        }
    }
}

void ticker()
{
    // The sleep happens without the lock, which leaves the libusb functions room to take g_bus
    // between ticks.
    while (g_ticker_run.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::lock_guard<std::mutex> lock(g_bus);
        const auto now = Clock::now();
        for (auto& d : g_devices)
            tick_device(*d, now);
    }
}

void start_ticker_locked()
{
    // The exchange lets only the first libusb_init() start the thread; later calls find the flag
    // set.
    if (g_ticker_run.exchange(true))
        return;
    g_ticker = std::thread(ticker);
    // The thread has to be joined before the globals are destroyed: it uses g_devices and g_bus,
    // and destroying a std::thread that is still joinable ends the program.
    std::atexit([] {
        g_ticker_run.store(false);
        if (g_ticker.joinable())
            g_ticker.join();
    });
}

// Only the first claim in this process takes the file lock; further handles just raise the count.
// A failed lock sets the count back to 0, so a later claim tries again.
bool lock_device(Device& d)
{
    if (d.claims++ > 0)
        return true;
    // Kind and serial number form the name, so processes that share the state folder meet at the
    // same file for the same receiver.
    const std::string path = fake::state_folder() + "/fake-" + d.script.kind + "-" + d.script.text("serial", "0") + ".lock";
    d.lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking while g_bus is held.
    if (d.lock_fd >= 0 && ::flock(d.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(d.lock_fd);
        d.lock_fd = -1;
        d.claims = 0;
        return false;
    }
    return true;
}

// Closing the descriptor gives up the lock; the file itself stays in the folder.
void unlock_device(Device& d)
{
    if (--d.claims > 0)
        return;
    if (d.lock_fd >= 0)
        ::close(d.lock_fd);
    d.lock_fd = -1;
}

}  // namespace

extern "C" {

// Tests in the same process replace the bus with a script of their own.
void fake_usb_load(const char* script)
{
    std::lock_guard<std::mutex> lock(g_bus);
    // A new script also ends an earlier refusal of transfers, so one test does not affect the
    // next.
    g_refuse_submits = false;
    load_locked(script ? script : "");
}

// From now on transfers cannot be submitted (LIBUSB_ERROR_IO): a bus that
// fails between one transfer and the next.
void fake_usb_refuse_submits()
{
    std::lock_guard<std::mutex> lock(g_bus);
    // Transfers that are already waiting are not touched and still complete.
    g_refuse_submits = true;
}

// Each call makes a context of its own that lives until the process ends. With a null ctx the new
// context can only be reached as the default one, provided it was the first.
int libusb_init(libusb_context** ctx)
{
    std::lock_guard<std::mutex> lock(g_bus);
    ensure_loaded();
    g_contexts.push_back(std::make_unique<libusb_context>());
    if (ctx)
        *ctx = g_contexts.back().get();
    start_ticker_locked();
    return 0;
}

// Contexts, devices and the ticker stay in place, so initialising again afterwards finds the same
// bus.
void libusb_exit(libusb_context*) {}

int libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

void libusb_set_debug(libusb_context*, int) {}

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    std::lock_guard<std::mutex> lock(g_bus);
    ensure_loaded();
    if (!ctx)
        ctx = default_context();
    // Devices marked held or claimed by another process are listed as well; they fail only at open
    // or claim. The extra zeroed element allocated below ends the list with a null pointer.
    std::vector<libusb_device*> present;
    for (auto& d : g_devices)
        if (d->present)
            present.push_back(object_for(ctx, *d));
    *list = static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(libusb_device*)));
    std::copy(present.begin(), present.end(), *list);
    return static_cast<ssize_t>(present.size());
}

// Frees the array only. The device objects live on, which is also why the reference functions
// below have nothing to count.
void libusb_free_device_list(libusb_device** list, int) { std::free(list); }

libusb_device* libusb_ref_device(libusb_device* dev) { return dev; }

void libusb_unref_device(libusb_device*) {}

int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc)
{
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = sizeof *desc;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = dev->dev->perseus ? 0x04B4 : 0x0403;
    // Taken from the object and not from the device's present state, so an object from before the
    // firmware start goes on reporting 0x8613.
    desc->idProduct = dev->pid;
    // These three numbers are the indexes that libusb_get_string_descriptor_ascii() answers.
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t libusb_get_bus_number(libusb_device* dev) { return dev->bus; }

uint8_t libusb_get_device_address(libusb_device* dev) { return dev->address; }

int libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(dev))
        return LIBUSB_ERROR_NO_DEVICE;
    if (dev->dev->perseus && endpoint == 0x82)
        return static_cast<int>(dev->dev->script.number("packet", 512));
    return 512;
}

// Opening takes no lock, so a receiver that another process has claimed can still be opened and
// read. Completions for this handle go to the context through which the device was listed.
int libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(dev))
        return LIBUSB_ERROR_NO_DEVICE;
    if (dev->dev->script.number("held", 0))
        return LIBUSB_ERROR_ACCESS;
    auto* h = new libusb_device_handle;
    h->device = dev;
    h->ctx = dev->ctx;
    *handle = h;
    return 0;
}

void libusb_close(libusb_device_handle* handle)
{
    if (!handle)
        return;
    {
        std::lock_guard<std::mutex> lock(g_bus);
        // A handle closed without a release still gives its claim back, even if the device has
        // been unplugged meanwhile.
        if (handle->claimed.count(0))
            unlock_device(*handle->device->dev);
    }
    delete handle;
}

libusb_device* libusb_get_device(libusb_device_handle* handle) { return handle->device; }

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    const Device& d = *handle->device->dev;
    std::string text;
    if (index == 1)
        text = d.perseus ? "Microtelecom" : "FTDI";
    else if (index == 2)
        text = d.script.text("product", d.perseus ? "Perseus test receiver" : "RSR200 test receiver");
    else if (index == 3)
        text = d.script.text("serial", "0");
    else
        return LIBUSB_ERROR_INVALID_PARAM;
    // One byte is reserved for the terminator, which the returned length does not count: FTDI in a
    // buffer of 4 becomes FTD and returns 3. With a length of 0 nothing is written and 0 is
    // returned.
    const int n = std::min(static_cast<int>(text.size()), length - 1);
    std::memcpy(data, text.data(), static_cast<size_t>(std::max(n, 0)));
    if (length > 0)
        data[std::max(n, 0)] = 0;
    return std::max(n, 0);
}

int libusb_kernel_driver_active(libusb_device_handle*, int) { return 0; }
int libusb_detach_kernel_driver(libusb_device_handle*, int) { return 0; }

int libusb_set_configuration(libusb_device_handle* handle, int)
{
    std::lock_guard<std::mutex> lock(g_bus);
    return alive(handle->device) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_claim_interface(libusb_device_handle* handle, int itf)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    // A repeated claim through the same handle must not raise the count again, because the set
    // gives it back only once. Interfaces other than 0 are merely recorded.
    if (itf == 0 && !handle->claimed.count(0) && !lock_device(*handle->device->dev))
        return LIBUSB_ERROR_BUSY;
    handle->claimed.insert(itf);
    return 0;
}

int libusb_release_interface(libusb_device_handle* handle, int itf)
{
    std::lock_guard<std::mutex> lock(g_bus);
    // The lock is given back before the device is checked, so an unplugged receiver frees it too.
    // Releasing an interface that was not claimed changes nothing.
    if (handle->claimed.erase(itf) && itf == 0)
        unlock_device(*handle->device->dev);
    return alive(handle->device) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_set_interface_alt_setting(libusb_device_handle* handle, int, int)
{
    std::lock_guard<std::mutex> lock(g_bus);
    return alive(handle->device) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_clear_halt(libusb_device_handle* handle, unsigned char)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    const Device& d = *handle->device->dev;
    // A Perseus without firmware fails here; the RSR200 needs none.
    return !d.perseus || d.firmware ? 0 : LIBUSB_ERROR_IO;
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                            uint16_t, unsigned char* data, uint16_t length, unsigned int)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *handle->device->dev;
    // Only the FX2's firmware load request, a vendor write with request 0xA0, is understood.
    if (!d.perseus || request_type != 0x40 || request != 0xA0)
        return LIBUSB_ERROR_PIPE;
    // 0xE600 is the FX2's processor control register: writing 1 stops the processor and zeroes the
    // byte count, and the next other value starts it again. Without a stop before it, that second
    // write has no effect but still succeeds.
    if (value == 0xE600 && length == 1) {
        if (data[0] == 1) {
            d.cpu_reset = true;
            d.ram_bytes = 0;
        } else if (d.cpu_reset) {
            d.cpu_reset = false;
            fake::log("perseus firmware %zu bytes", d.ram_bytes);
            // The FX2 starts the firmware and comes back with its identity.
            d.firmware = true;
            // From here on this very handle is stale: the current call still returns 1, but later
            // ones give NO_DEVICE until the user lists and opens the device anew.
            new_generation(d);
        }
        return 1;
    }
    d.ram_bytes += length;
    return length;
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (transferred)
        *transferred = 0;
    if (!alive(handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *handle->device->dev;
    if (d.perseus) {
        if (!d.firmware)
            return LIBUSB_ERROR_PIPE;
        if (endpoint == 0x01) {
            perseus_command(d, data, length);
            if (transferred)
                *transferred = length;
            return 0;
        }
        if (endpoint == 0x81) {
            // An empty queue reports a timeout at once, without waiting for the time the caller
            // allowed.
            if (d.replies.empty())
                return LIBUSB_ERROR_TIMEOUT;
            int n = 0;
            // The queue has no borders between replies: a short read leaves the rest for the next
            // one, and a long read may take in several replies.
            while (n < length && !d.replies.empty()) {
                data[n++] = d.replies.front();
                d.replies.pop_front();
            }
            if (transferred)
                *transferred = n;
            return 0;
        }
        return LIBUSB_ERROR_PIPE;
    }
    // Bridge requests are 20 bytes with the length at offset 8. They are logged and accepted, but
    // do not decide which transfers get data.
    if (endpoint == 0x01 && length == 20) {
        uint32_t len = 0;
        std::memcpy(&len, data + 8, 4);
        fake::log("rsr200 bridge pipe=%02X code=%d length=%u", data[4], data[5], len);
        if (data[5] == 1)
            d.pending_write_len = len;
        if (transferred)
            *transferred = length;
        return 0;
    }
    return LIBUSB_ERROR_PIPE;
}

struct libusb_transfer* libusb_alloc_transfer(int iso_packets)
{
    // The packet descriptors follow the structure in the same block, which calloc clears, so one
    // free() releases both.
    const size_t size = sizeof(libusb_transfer) + static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void libusb_free_transfer(struct libusb_transfer* transfer) { std::free(transfer); }

int libusb_submit_transfer(struct libusb_transfer* t)
{
    std::lock_guard<std::mutex> lock(g_bus);
    if (!alive(t->dev_handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    if (g_refuse_submits)
        return LIBUSB_ERROR_IO;
    Device& d = *t->dev_handle->device->dev;
    // IN transfers wait in the pending list for tick_device(). OUT transfers to the RSR200 run
    // their command right here and are complete on return, though the callback still waits for
    // event handling.
    if (t->endpoint & 0x80) {
        d.pending.push_back({t, Clock::now() + std::chrono::milliseconds(t->timeout), t->timeout != 0});
        return 0;
    }
    if (!d.perseus && t->endpoint == 0x02) {
        // Shorter buffers complete without being run, which upholds the minimum length that
        // rsr_command() relies on.
        if (t->length >= 8)
            rsr_command(d, t->buffer, t->length);
        complete(t, LIBUSB_TRANSFER_COMPLETED, t->length);
        return 0;
    }
    return LIBUSB_ERROR_PIPE;
}

// Success means that the transfer was still waiting; its callback follows through event handling
// with the status CANCELLED. NOT_FOUND means it is not waiting, for instance because it has
// completed and its callback is still queued.
int libusb_cancel_transfer(struct libusb_transfer* t)
{
    std::lock_guard<std::mutex> lock(g_bus);
    Device& d = *t->dev_handle->device->dev;
    for (auto it = d.pending.begin(); it != d.pending.end(); ++it) {
        if (it->transfer == t) {
            d.pending.erase(it);
            complete(t, LIBUSB_TRANSFER_CANCELLED, 0);
            return 0;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int*)
{
    if (!ctx) {
        std::lock_guard<std::mutex> lock(g_bus);
        ctx = default_context();
    }
    std::deque<libusb_transfer*> ready;
    {
        std::unique_lock<std::mutex> lock(ctx->m);
        // Without a timeout value the wait is limited to 60 seconds.
        const auto deadline = Clock::now() + std::chrono::seconds(tv ? tv->tv_sec : 60) +
                              std::chrono::microseconds(tv ? tv->tv_usec : 0);
        ctx->cv.wait_until(lock, deadline, [&] { return !ctx->done.empty() || ctx->interrupted; });
        // An interruption is used up by one call. If it came while nobody was waiting, the flag
        // makes the next call return at once.
        ctx->interrupted = false;
        // The queue is taken over whole, so the callbacks run without ctx->m or g_bus. They may
        // submit transfers again, which takes both locks and would deadlock otherwise. Transfers
        // completed during the callbacks wait for the next call.
        ready.swap(ctx->done);
    }
    for (libusb_transfer* t : ready)
        t->callback(t);
    return 0;
}

int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv)
{
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

int libusb_handle_events(libusb_context* ctx)
{
    timeval tv{60, 0};
    return libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
}

int libusb_handle_events_completed(libusb_context* ctx, int* completed)
{
    timeval tv{60, 0};
    return libusb_handle_events_timeout_completed(ctx, &tv, completed);
}

// Wakes a thread that waits for events without any transfer having completed, for example so that
// its loop can see a stop request.
void libusb_interrupt_event_handler(libusb_context* ctx)
{
    if (!ctx) {
        std::lock_guard<std::mutex> lock(g_bus);
        ctx = default_context();
    }
    {
        std::lock_guard<std::mutex> lock(ctx->m);
        ctx->interrupted = true;
    }
    ctx->cv.notify_all();
}

// The texts are string literals, so the caller must not free them; codes without a case share one
// name.
const char* libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    default: return "LIBUSB_ERROR_OTHER";
    }
}

const char* libusb_strerror(int code)
{
    switch (code) {
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    default: return "Other error";
    }
}

}  // extern "C"
