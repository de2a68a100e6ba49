/*
 * Finds, opens, tunes and streams from Perseus receivers through a replaceable table of USB
 * functions. The USB library is started by the first user and shut down by the last, counted under
 * g_lock; each open device holds one count. While streaming, the USB layer calls input_callback,
 * which pushes raw bytes into the device's ring, and perseus_core_read takes them out and converts
 * them. The control mutex orders settings, start and stop, while ring_lock guards the sample
 * counters and the wait for data. Failures come back as codes, with a text kept per device or, for
 * opening, in one shared buffer.
 */
#include "perseus_core.h"

#include "perseus_tables.h"

#include "SampleRing.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Two blocks of 6144 bytes, which is 2048 samples of 6 bytes.
constexpr int kDefaultTransferBytes = 12288;
// At 6 bytes a sample this holds about 2.8 million samples, or some 2.8 seconds at 1000000 S/s.
constexpr uint64_t kDefaultRingBytes = 16777216;
// One complex sample is two 24-bit values of 3 bytes each.
constexpr int kSampleBytes = 6;

// The library's error number is a variable; wrapping it in a function lets a replacement table
// supply its own.
int usb_last_error() { return perseus_error; }

// Filled by position, so the entries must stay in the order in which perseus_usb_api declares its
// members.
const perseus_usb_api kUsbLayer = {
    perseus_init,           perseus_exit,         perseus_open,
    perseus_close,          perseus_firmware_download, perseus_firmware_reload,
    perseus_get_data_packet_size, perseus_get_product_id, perseus_is_preserie,
    perseus_set_sampling_rate, perseus_set_ddc_center_freq, perseus_set_attenuator_in_db,
    perseus_set_adc,        perseus_start_async_input, perseus_stop_async_input,
    perseus_errorstr,       usb_last_error,
};
std::atomic<const perseus_usb_api*> g_usb{&kUsbLayer};
const perseus_usb_api& usb() { return *g_usb.load(); }

std::mutex g_lock;
// One count for each open device, plus one for the duration of an enumeration or an open attempt.
int g_refcount = 0;
int g_lib_count = 0;
bool g_scanned = false;
int g_refused = 0;  // receivers a stand-in build would not open
// Set to 1 only where identify_device succeeded; g_devices at the same index has meaning only
// then.
int g_device_valid[PERSEUS_MAX_DEVICES];
perseus_core_info g_devices[PERSEUS_MAX_DEVICES];
// Indexed like g_devices. A non-null entry makes a scan pass over the receiver and a second open
// report it as busy.
perseus_core_device* g_open[PERSEUS_MAX_DEVICES];
// Shared by all open and enumerate calls, so a later failure overwrites the text that
// perseus_core_last_open_error points to.
char g_open_error[256] = "no error";

int set_open_error(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands the code back so that a caller can record the text and return in one statement.
int set_open_error(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_open_error, sizeof g_open_error, format, args);
    va_end(args);
    return code;
}

}  // namespace

// State of one open receiver. The control mutex covers the setters, start and stop; ring_lock
// covers the counters from received to peak_fill. The ring's bytes are pushed and converted
// outside ring_lock, so a long conversion does not hold up the USB callback.
struct perseus_core_device {
    perseus_descr* descriptor = nullptr;
    int index = 0;
    perseus_core_info info{};
    std::mutex control;
    std::mutex ring_lock;
    std::condition_variable data;
    SampleRing ring;
    int transfer_bytes = kDefaultTransferBytes;
    std::atomic<int> running{0};
    int sample_rate = 0;
    double frequency = 0.0;
    int preselector = 1;
    int attenuation = 0;
    int preamp = 0;
    int dither = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
    // Samples lost since a read last reported a loss; dropped keeps the total since start.
    uint64_t unreported = 0;
    // Number of the next sample to hand out, counted from start with reported losses included, so
    // that it keeps pace with the receiver's time.
    uint64_t position = 0;
    uint64_t peak_fill = 0;
    char error[256] = "no error";
};

namespace {

int set_error(perseus_core_device* dev, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int set_error(perseus_core_device* dev, int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(dev->error, sizeof dev->error, format, args);
    va_end(args);
    return code;
}

// Opens the receiver briefly, reads its product record and closes it again. Returns 1 when info
// was filled, 0 when it could not be opened, and -1 when a later step failed, which the first scan
// takes as a reason to restart the library. With reload set, a failed firmware download or a
// packet size of 510 leads to a firmware reload; without it, a failed download counts as -1 at
// once.
int identify_device(int index, perseus_core_info* info, bool reload)
{
    const perseus_usb_api& u = usb();
    perseus_descr* d = u.open(index);
    if (!d) {
        if (u.last_error() == PERSEUS_ENOFIRMWARE)
            ++g_refused;
        return 0;
    }
    int result = 1;
    eeprom_prodid record{};
    int preserie = 0;
    if (u.firmware_download(d, nullptr) < 0 && (!reload || u.firmware_reload(d) < 0))
        result = -1;
    else if (reload && u.get_data_packet_size(d) == 510 && u.firmware_reload(d) < 0)
        result = -1;
    else if (u.get_product_id(d, &record) < 0)
        result = -1;
    else {
        u.is_preserie(d, &preserie);
        // Clearing first leaves the serial empty for a pre-production unit, so such a unit can be
        // opened only by a request that names no serial.
        std::memset(info, 0, sizeof *info);
        info->hardware_release = record.hwrel;
        info->hardware_version = record.hwver;
        info->preproduction = preserie ? 1 : 0;
        if (preserie) {
            std::snprintf(info->label, sizeof info->label, "Perseus SDR (pre-production)");
        } else {
            std::snprintf(info->serial, sizeof info->serial, "%u", static_cast<unsigned>(record.sn));
            std::snprintf(info->label, sizeof info->label, "Perseus SDR #%s", info->serial);
        }
    }
    u.close(d);
    return result;
}

// Identifies the receivers in up to two passes. The first may reload firmware; if any receiver
// then gave -1, the library is shut down and started again after two seconds, and the second pass
// identifies without reloading. Runs under g_lock, so other opens, closes and enumerations wait
// meanwhile.
void scan_devices()
{
    bool retry = false;
    bool held = false;
    g_refused = 0;
    for (int i = 0; i < g_lib_count; ++i) {
        // An open receiver is in use and keeps the entry from its earlier scan.
        if (g_open[i]) {
            held = true;
            continue;
        }
        const int r = identify_device(i, &g_devices[i], true);
        g_device_valid[i] = r == 1;
        retry = retry || r == -1;
    }
    // Shutting the library down would pull it from under an open device, so the second pass is
    // left out while one is held.
    if (retry && !held) {
        usb().exit();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int n = usb().init();
        // The restart may find a different number of receivers. A failure counts as none, and the
        // upper limit keeps later indexes inside the fixed arrays.
        g_lib_count = n < 0 ? 0 : (n > PERSEUS_MAX_DEVICES ? PERSEUS_MAX_DEVICES : n);
        g_refused = 0;
        for (int i = 0; i < g_lib_count; ++i)
            g_device_valid[i] = identify_device(i, &g_devices[i], false) == 1;
    }
    g_scanned = true;
}

// Under g_lock.
int acquire_usb()
{
    // The library is already running, so this only adds a user; on this path the result is always
    // 0.
    if (g_refcount > 0) {
        ++g_refcount;
        if (!g_scanned)
            scan_devices();
        return 0;
    }
    const int n = usb().init();
    if (n < 0)
        return set_open_error(PERSEUS_CORE_OPEN_FAILED, "perseus_init failed: %s", usb().errorstr());
    // Receivers beyond the array size are ignored.
    g_lib_count = n > PERSEUS_MAX_DEVICES ? PERSEUS_MAX_DEVICES : n;
    g_scanned = false;
    for (int& v : g_device_valid)
        v = 0;
    g_refcount = 1;
    scan_devices();
    return 0;
}

// Undoes one successful acquire_usb, under g_lock as well. With the last user gone the list is
// given up, so the next acquire_usb scans afresh.
void release_usb()
{
    if (--g_refcount == 0) {
        usb().exit();
        g_lib_count = 0;
        g_scanned = false;
    }
}

// Called by the USB layer for each transfer, with the device passed at start as extra. It must not
// take the control mutex, because perseus_core_stop holds that while it stops the input.
int input_callback(void* buffer, int bytes, void* extra)
{
    auto* dev = static_cast<perseus_core_device*>(extra);
    if (bytes <= 0)
        return 0;
    const uint64_t size = static_cast<uint64_t>(bytes);
    uint64_t filled = 0;
    // A transfer is stored whole or dropped whole: if 12288 bytes do not fit, 2048 samples count
    // as lost.
    const bool fits = dev->ring.push(buffer, size, filled);
    {
        // The push is done before the lock is taken. A reader that saw too little data under
        // ring_lock is therefore already waiting by the time notify_all runs, and misses no
        // wake-up.
        std::lock_guard<std::mutex> lock(dev->ring_lock);
        const uint64_t samples = size / kSampleBytes;
        if (fits) {
            dev->received += samples;
            if (filled > dev->peak_fill)
                dev->peak_fill = filled;
        } else {
            dev->dropped += samples;
            dev->unreported += samples;
        }
    }
    dev->data.notify_all();
    return 0;
}

// Puts three little-endian bytes into the upper 24 bits, so the sign bit lands in bit 31 and no
// sign extension is needed. Bytes 00 00 40 give 0x40000000, which is 1073741824.
inline int32_t sample24(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24);
}

// n whole samples of 6 bytes into the output from sample slot `at` on.
void convert(const uint8_t* src, int n, int format, void* out, int at)
{
    // Each sample holds two values, so sample slot 5 of the output begins at element 10.
    const int values = 2 * n;
    // Dividing by 2^31 gives a range from -1.0 to just under 1.0; 0x40000000 becomes 0.5.
    if (format == PERSEUS_FORMAT_CF32) {
        float* dst = static_cast<float*>(out) + 2 * at;
        for (int i = 0; i < values; ++i)
            dst[i] = static_cast<float>(sample24(src + 3 * i)) * (1.0f / 2147483648.0f);
    } else if (format == PERSEUS_FORMAT_CS32) {
        int32_t* dst = static_cast<int32_t*>(out) + 2 * at;
        for (int i = 0; i < values; ++i)
            dst[i] = sample24(src + 3 * i);
    } else {
        // Keeps the upper two of the three bytes and drops the lowest: 00 00 40 becomes 0x4000,
        // which is 16384.
        int16_t* dst = static_cast<int16_t*>(out) + 2 * at;
        for (int i = 0; i < values; ++i)
            dst[i] = static_cast<int16_t>(src[3 * i + 1] | src[3 * i + 2] << 8);
    }
}

}  // namespace

// Null restores the real library. Only the pointer is stored, so the table must outlive its use,
// and swapping it while a device is open would hand one layer's descriptor to another.
void perseus_core_set_usb_api(const perseus_usb_api* api) { g_usb.store(api ? api : &kUsbLayer); }

void perseus_core_set_debug(int level) { perseus_set_debug(level); }

const char* perseus_core_status_string(int code)
{
    switch (code) {
    case 0: return "ok";
    case -1: return "no device";
    case -2: return "open failed";
    case -3: return "I/O error";
    case -4: return "device not open";
    case -5: return "invalid argument";
    case -6: return "out of memory";
    case -7: return "device busy";
    default: return "unknown error";
    }
}

// Returns the number of built-in rates whatever count is, so a call with null rates tells how
// large the array must be.
int perseus_core_sample_rates(int* rates, int count)
{
    if (rates)
        for (int i = 0; i < count && i < nFpgaImages; ++i)
            rates[i] = fpgaImgTbl[i].rate;
    return nFpgaImages;
}

// Returns how many receivers were found, even when that exceeds count: with three receivers and
// room for two, it fills two entries and returns 3. A negative result is an error code.
int perseus_core_enumerate(perseus_core_info* infos, int count)
{
    if (!infos || count < 0)
        return PERSEUS_CORE_INVALID;
    std::lock_guard<std::mutex> lock(g_lock);
    if (int rc = acquire_usb())
        return rc;
    int found = 0;
    for (int i = 0; i < g_lib_count; ++i) {
        if (!g_device_valid[i])
            continue;
        if (found < count)
            infos[found] = g_devices[i];
        ++found;
    }
    release_usb();
    return found;
}

// Checks the options, picks the first free receiver that matches, verifies firmware and USB speed,
// and loads a first sample rate. Null options mean defaults throughout. On failure *out stays null
// and whatever was acquired so far is undone.
int perseus_core_open(const perseus_core_options* options, perseus_core_device** out)
{
    if (!out)
        return PERSEUS_CORE_INVALID;
    *out = nullptr;
    const char* serial = options ? options->serial : nullptr;
    const int transfer = options ? options->transfer_bytes : 0;
    const uint64_t ring_bytes = options && options->ring_bytes ? options->ring_bytes : kDefaultRingBytes;
    std::unique_lock<std::mutex> lock(g_lock);
    // These checks come before acquire_usb, so they can return without giving back a count.
    if (transfer != 0 && (transfer < 0 || transfer > static_cast<int>(PERSEUS_MAX_TRANSFER_BYTES) || transfer % 6144 != 0))
        return set_open_error(PERSEUS_CORE_INVALID, "transfer size %d is not a multiple of 6144 up to 16320", transfer);
    if (ring_bytes >= (uint64_t(1) << 63))
        return set_open_error(PERSEUS_CORE_INVALID, "a sample ring of %llu bytes cannot be made",
                              static_cast<unsigned long long>(ring_bytes));
    if (int rc = acquire_usb())
        return rc;
    const bool any_serial = !serial || !*serial;
    int chosen = -1;
    bool held = false;
    // Does not stop at a busy match: a later free one is still taken, and held only decides the
    // error when none is free.
    for (int i = 0; i < g_lib_count && chosen < 0; ++i) {
        if (!g_device_valid[i] || (!any_serial && std::strcmp(g_devices[i].serial, serial) != 0))
            continue;
        if (g_open[i])
            held = true;
        else
            chosen = i;
    }
    // From here on each failing path must go through this, or the count taken by acquire_usb would
    // never be returned.
    auto fail = [&](int code) {
        release_usb();
        return code;
    };
    // The most specific cause comes first: a match that is already open, then receivers refused
    // for lack of firmware, then none found.
    if (chosen < 0) {
        if (held)
            return fail(set_open_error(PERSEUS_CORE_BUSY, "Perseus %s is already open", any_serial ? "device" : serial));
        if (g_refused > 0)
            return fail(set_open_error(PERSEUS_CORE_OPEN_FAILED, "built without the maker's firmware"));
        if (!any_serial)
            return fail(set_open_error(PERSEUS_CORE_NO_DEVICE, "no Perseus with serial number %s", serial));
        return fail(set_open_error(PERSEUS_CORE_NO_DEVICE, "no Perseus receiver found"));
    }
    // The nothrow form turns a failed allocation into a return code instead of an exception.
    auto* dev = new (std::nothrow) perseus_core_device;
    if (!dev)
        return fail(set_open_error(PERSEUS_CORE_NO_MEMORY, "out of memory"));
    const perseus_usb_api& u = usb();
    perseus_descr* d = u.open(chosen);
    if (!d) {
        delete dev;
        return fail(set_open_error(PERSEUS_CORE_OPEN_FAILED, "cannot open Perseus %d: %s", chosen, u.errorstr()));
    }
    // For failures once the descriptor is open. The message is built as this call's argument, so
    // errorstr is read before close can change it.
    auto fail_open = [&](int code) {
        u.close(d);
        delete dev;
        return fail(code);
    };
    if (u.firmware_download(d, nullptr) < 0)
        return fail_open(set_open_error(PERSEUS_CORE_OPEN_FAILED, "firmware check failed: %s", u.errorstr()));
    const int packet = u.get_data_packet_size(d);
    if (packet < 0)
        return fail_open(set_open_error(PERSEUS_CORE_OPEN_FAILED, "cannot check the USB link: %s", u.errorstr()));
    if (packet == 510)
        return fail_open(set_open_error(PERSEUS_CORE_OPEN_FAILED,
                                        "the Perseus is running old FX2 firmware that could not be replaced - switch "
                                        "the receiver off and on again"));
    if (packet != 512)
        return fail_open(set_open_error(
            PERSEUS_CORE_OPEN_FAILED,
            "the Perseus is not connected at USB 2.0 High Speed (USB packet size %d instead of 512) - connect it "
            "directly to a USB port on the computer rather than through a hub, or try another cable",
            packet));
    dev->descriptor = d;
    dev->index = chosen;
    dev->info = g_devices[chosen];
    dev->transfer_bytes = transfer ? transfer : kDefaultTransferBytes;
    dev->preselector = 1;
    if (!dev->ring.allocate(ring_bytes))
        return fail_open(set_open_error(PERSEUS_CORE_NO_MEMORY, "cannot allocate the sample ring"));
    // Marked as taken before the lock is dropped, so a second open in the meantime gets
    // PERSEUS_CORE_BUSY.
    g_open[chosen] = dev;
    // Must be released here: the failure path below locks g_lock again, itself and inside
    // perseus_core_close, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    // Gives the device a nonzero rate, without which perseus_core_start refuses. The FPGA table
    // must therefore contain 1000000, or no open succeeds.
    if (int rc = perseus_core_set_sample_rate(dev, 1000000); rc != 0) {
        {
            std::lock_guard<std::mutex> relock(g_lock);
            // The text lives in dev, which the close below deletes, so it is copied first.
            set_open_error(rc, "%s", dev->error);
        }
        perseus_core_close(dev);
        return rc;
    }
    *out = dev;
    return 0;
}

// Stops the stream first, because the callback writes into the ring freed at the end. The
// descriptor is closed before release_usb, which may shut the library down. No other thread may
// still be using dev.
void perseus_core_close(perseus_core_device* dev)
{
    if (!dev)
        return;
    perseus_core_stop(dev);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (dev->descriptor)
            usb().close(dev->descriptor);
        dev->descriptor = nullptr;
        if (dev->index >= 0 && dev->index < PERSEUS_MAX_DEVICES && g_open[dev->index] == dev)
            g_open[dev->index] = nullptr;
        release_usb();
    }
    dev->ring.release();
    delete dev;
}

const char* perseus_core_last_error(const perseus_core_device* dev) { return dev ? dev->error : "no device"; }

const char* perseus_core_last_open_error() { return g_open_error; }

const perseus_core_info* perseus_core_get_info(const perseus_core_device* dev) { return dev ? &dev->info : nullptr; }

// Loads the FPGA image for the rate, then sends the stored ADC, frequency and attenuator settings
// again so that the new image runs with them. Only rates in fpgaImgTbl are accepted.
int perseus_core_set_sample_rate(perseus_core_device* dev, int rate)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    bool known = false;
    for (int i = 0; i < nFpgaImages; ++i)
        known = known || fpgaImgTbl[i].rate == rate;
    if (!known)
        return set_error(dev, PERSEUS_CORE_INVALID, "%d S/s is not one of the built-in FPGA images", rate);
    std::lock_guard<std::mutex> lock(dev->control);
    if (dev->running.load())
        return set_error(dev, PERSEUS_CORE_BUSY,
                         "the sample rate is an FPGA image and cannot be changed while streaming");
    // Spares an FPGA load when the rate is already set.
    if (rate == dev->sample_rate)
        return 0;
    const perseus_usb_api& u = usb();
    if (u.set_sampling_rate(dev->descriptor, rate) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "cannot configure the FPGA for %d S/s: %s", rate, u.errorstr());
    dev->sample_rate = rate;
    if (u.set_adc(dev->descriptor, dev->dither, dev->preamp) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "set ADC options: %s", u.errorstr());
    if (u.set_ddc_center_freq(dev->descriptor, dev->frequency, dev->preselector) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "set DDC frequency: %s", u.errorstr());
    if (u.set_attenuator_in_db(dev->descriptor, dev->attenuation) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "set attenuator: %s", u.errorstr());
    return 0;
}

int perseus_core_get_sample_rate(const perseus_core_device* dev) { return dev ? dev->sample_rate : 0; }

int perseus_core_set_frequency(perseus_core_device* dev, double hz)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(hz >= 0.0 && hz <= 40000000.0))
        return set_error(dev, PERSEUS_CORE_INVALID, "%.0f Hz is outside the tuning range 0 - 40 MHz", hz);
    std::lock_guard<std::mutex> lock(dev->control);
    if (usb().set_ddc_center_freq(dev->descriptor, hz, dev->preselector) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "cannot tune to %.0f Hz: %s", hz, usb().errorstr());
    // Stored only after the hardware accepted it, so a failed call leaves the last good frequency
    // for the getter and for the next rate change.
    dev->frequency = hz;
    return 0;
}

double perseus_core_get_frequency(const perseus_core_device* dev) { return dev ? dev->frequency : 0.0; }

int perseus_core_set_preselector(perseus_core_device* dev, int on)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    std::lock_guard<std::mutex> lock(dev->control);
    dev->preselector = on ? 1 : 0;
    if (usb().set_ddc_center_freq(dev->descriptor, dev->frequency, dev->preselector) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "cannot switch the preselector: %s", usb().errorstr());
    return 0;
}

int perseus_core_get_preselector(const perseus_core_device* dev) { return dev ? dev->preselector : 0; }

int perseus_core_set_attenuation(perseus_core_device* dev, unsigned db)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    // 20 passes, 25 fails the step test and 40 the limit; a negative int passed in turns into a
    // huge unsigned value and fails as well.
    if (db > 30 || db % 10 != 0)
        return set_error(dev, PERSEUS_CORE_INVALID, "%d dB is not one of the attenuator's 0, 10, 20, 30 dB steps",
                         static_cast<int>(db));
    std::lock_guard<std::mutex> lock(dev->control);
    if (usb().set_attenuator_in_db(dev->descriptor, static_cast<int>(db)) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "cannot set %d dB of attenuation: %s", static_cast<int>(db),
                         usb().errorstr());
    dev->attenuation = static_cast<int>(db);
    return 0;
}

int perseus_core_get_attenuation(const perseus_core_device* dev) { return dev ? dev->attenuation : 0; }

int perseus_core_set_preamp(perseus_core_device* dev, int on)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    std::lock_guard<std::mutex> lock(dev->control);
    // One call sets both ADC flags, so the stored dither value goes along unchanged.
    if (usb().set_adc(dev->descriptor, dev->dither, on ? 1 : 0) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "cannot set the ADC options: %s", usb().errorstr());
    dev->preamp = on ? 1 : 0;
    return 0;
}

int perseus_core_get_preamp(const perseus_core_device* dev) { return dev ? dev->preamp : 0; }

int perseus_core_set_dither(perseus_core_device* dev, int on)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    std::lock_guard<std::mutex> lock(dev->control);
    if (usb().set_adc(dev->descriptor, on ? 1 : 0, dev->preamp) < 0)
        return set_error(dev, PERSEUS_CORE_IO, "cannot set the ADC options: %s", usb().errorstr());
    dev->dither = on ? 1 : 0;
    return 0;
}

int perseus_core_get_dither(const perseus_core_device* dev) { return dev ? dev->dither : 0; }

// Starts a new stream with an empty ring and counters at zero. On a device that is already running
// it returns 0 and leaves the stream as it is.
int perseus_core_start(perseus_core_device* dev)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    std::lock_guard<std::mutex> lock(dev->control);
    if (dev->running.load())
        return 0;
    if (dev->sample_rate == 0)
        return set_error(dev, PERSEUS_CORE_INVALID, "no sample rate set");
    dev->ring.discard();
    {
        std::lock_guard<std::mutex> ring_lock(dev->ring_lock);
        dev->received = dev->dropped = dev->unreported = dev->position = dev->peak_fill = 0;
    }
    // Set before the input starts, since a reader that finds it at 0 does not wait for data.
    dev->running.store(1);
    if (usb().start_async_input(dev->descriptor, static_cast<uint32_t>(dev->transfer_bytes), input_callback, dev) < 0) {
        dev->running.store(0);
        return set_error(dev, PERSEUS_CORE_IO, "cannot start the input stream: %s", usb().errorstr());
    }
    return 0;
}

// Returns 0 if nothing was running. The flag is cleared even when the USB layer reports an error,
// so readers are released either way.
int perseus_core_stop(perseus_core_device* dev)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    int rc = 0;
    {
        std::lock_guard<std::mutex> lock(dev->control);
        if (!dev->running.load())
            return 0;
        dev->running.store(0);
        if (usb().stop_async_input(dev->descriptor) < 0)
            rc = set_error(dev, PERSEUS_CORE_IO, "cannot stop the input stream: %s", usb().errorstr());
    }
    {
        // Taken once so that a reader between its test and its wait sees the broadcast.
        std::lock_guard<std::mutex> ring_lock(dev->ring_lock);
    }
    // Readers blocked in perseus_core_read wake, see running at 0 and return with what the ring
    // still holds.
    dev->data.notify_all();
    return rc;
}

int perseus_core_is_running(const perseus_core_device* dev) { return dev ? dev->running.load() : 0; }

// Waits until at least one sample is there, the time is up or the stream stops, then converts what
// is available up to count; it does not wait for a full buffer. Returns the number of samples, 0
// for a timeout or a reported loss, or a negative code. Only one thread may read at a time,
// because the read index is loaded and stored without a lock.
int perseus_core_read(perseus_core_device* dev, void* buffer, int count, int format, int64_t timeout_us,
                      uint64_t report[2])
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    if (!buffer || count <= 0)
        return set_error(dev, PERSEUS_CORE_INVALID, "invalid read buffer");
    if (format < PERSEUS_FORMAT_CF32 || format > PERSEUS_FORMAT_CS16)
        return set_error(dev, PERSEUS_CORE_INVALID, "unknown sample format %d", format);
    SampleRing& ring = dev->ring;
    // Rounded up, so 1500 microseconds wait 2 ms and 1 waits 1 ms; zero or less does not wait.
    const int64_t timeout_ms = timeout_us > 0 ? (timeout_us + 999) / 1000 : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint64_t position = 0;
    {
        std::unique_lock<std::mutex> lock(dev->ring_lock);
        // Drops are reported before any conversion, on their own: the samples
        // after them stay in the ring for the next read.
        if (dev->unreported > 0) {
            const uint64_t drops = dev->unreported;
            dev->unreported = 0;
            if (report) {
                report[0] = drops;
                report[1] = dev->position;
            }
            dev->position += drops;
            return 0;
        }
        // Tested in a loop because a wait can end without new data. The fixed deadline keeps
        // repeated wake-ups from extending the timeout.
        while (ring.fill() < kSampleBytes &&
               dev->running.load()) {
            if (dev->data.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
        // Taken before the samples are counted, so report[1] gives the number of the first sample
        // returned.
        position = dev->position;
    }
    int written = 0;
    uint64_t read = ring.read.load(std::memory_order_relaxed);
    while (written < count) {
        if (ring.fill(ring.write.load(std::memory_order_acquire), read) < kSampleBytes)
            break;
        const uint64_t run = ring.contiguous(read);
        // The ring's size need not be a multiple of 6, so a sample can straddle its end. With 4
        // bytes left, they are joined with the first 2 from the start, and reading goes on at
        // offset 2.
        if (run < kSampleBytes) {
            uint8_t sample[kSampleBytes];
            std::memcpy(sample, ring.storage + read, run);
            std::memcpy(sample + run, ring.storage, kSampleBytes - run);
            convert(sample, 1, format, buffer, written);
            ++written;
            read = kSampleBytes - run;
        } else {
            const uint64_t whole = run / kSampleBytes;
            const int n = static_cast<int>(whole < static_cast<uint64_t>(count - written) ? whole : count - written);
            convert(ring.storage + read, n, format, buffer, written);
            written += n;
            // The mask wraps the index to 0 when the run ended exactly at the end of the ring.
            read = (read + static_cast<uint64_t>(n) * kSampleBytes) & ring.mask;
        }
        // Stored after each run, not once at the end, so the callback gets the space back early;
        // release order keeps the conversion ahead of it.
        ring.read.store(read, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> lock(dev->ring_lock);
        dev->position += static_cast<uint64_t>(written);
    }
    if (report) {
        report[0] = 0;
        report[1] = position;
    }
    return written;
}

// The counts run since the last start, while the ring usage is the peak since the previous call,
// because reading it resets it.
int perseus_core_get_stats(perseus_core_device* dev, perseus_core_stats* stats)
{
    if (!dev)
        return PERSEUS_CORE_NOT_OPEN;
    if (!stats)
        return PERSEUS_CORE_INVALID;
    std::lock_guard<std::mutex> lock(dev->ring_lock);
    stats->samples_received = dev->received;
    stats->samples_dropped = dev->dropped;
    const uint64_t capacity = dev->ring.capacity();
    // A peak of 4194304 bytes in a capacity of 16777216 gives 25; a capacity of zero gives 0
    // instead of a division by zero.
    stats->ring_usage_percent = capacity ? static_cast<int>(dev->peak_fill * 100 / capacity) : 0;
    dev->peak_fill = 0;
    return 0;
}
