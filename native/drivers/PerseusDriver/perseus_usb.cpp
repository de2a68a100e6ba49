/*
 * Drives Perseus receivers through libusb, from finding them on the bus to streaming their samples
 * through a ring of bulk transfers. A device passes through fixed stages: perseus_init lists it,
 * perseus_open claims it, perseus_firmware_download starts its processor,
 * perseus_set_sampling_rate loads an FPGA image, and only then are tuning and streaming accepted.
 * The descriptors sit in one static table, and callers hold pointers into it until perseus_exit.
 * Each descriptor keeps a copy of the port and FPGA registers, so that changing one setting sends
 * the others along unchanged. A polling thread keeps libusb's events moving, which completes the
 * sample transfers, while commands are synchronous and run on the caller's thread.
 */
#include "perseus_usb.h"

#include "perseus_tables.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// Null before a successful perseus_init and after perseus_exit. The polling thread reads it
// without a lock, so it must be set before that thread starts and stay valid until the thread is
// joined.
libusb_context* g_libusb_context = nullptr;
// perseus_open returns pointers into this table, so a slot must not be moved or reused while a
// caller still holds one.
perseus_descr perseus_list[PERSEUS_MAX_DEVICES];
int perseus_list_entries = 0;
pthread_t poll_libusb_thread;
// Records that the polling thread exists, so that perseus_init starts no second one and
// perseus_exit joins only a thread that was created.
std::atomic<uint8_t> poll_libusb_thread_flag{0};
std::atomic<uint8_t> poll_libusb_thread_stop{0};
int perseus_dbg_level = 0;
// One text for all devices: each new error overwrites the last.
char perseus_error_str[1024] = "";

// Applies to commands, replies and control transfers. Sample transfers get their own timeout in
// perseus_input_queue_create.
constexpr unsigned kTimeoutMs = 1000;
// Bit 7 of a USB endpoint address gives the direction: 0x01 carries data to the device, 0x81 and
// 0x82 carry data to the host.
constexpr uint8_t kEpCmd = 0x01;
constexpr uint8_t kEpReply = 0x81;
constexpr uint8_t kEpData = 0x82;

// The first byte of a packet sent to kEpCmd; it tells the firmware how to take the bytes that
// follow.
enum : uint8_t {
    CMD_FPGA_DATA = 0x00,
    CMD_FPGA_RESET = 0x01,
    CMD_FPGA_CHECK = 0x02,
    CMD_FPGA_SIO = 0x03,
    CMD_FX2_PORTE = 0x04,
    CMD_EEPROM_READ = 0x06,
    CMD_SHUTDOWN = 0x08,
};

struct AttenuatorValue {
    uint8_t id;
    int db;
};
// The id is the two-bit code that goes to the hardware, and it equals the position in this table.
constexpr AttenuatorValue av[4] = {{0, 0}, {1, 10}, {2, 20}, {3, 30}};

// Only overwrites the fields and releases nothing, so a slot passed here must not own an open
// handle, a device reference or a transfer queue.
void reset_descriptor(perseus_descr& d)
{
    d.index = 0;
    d.device = nullptr;
    d.handle = nullptr;
    d.bus = d.devaddr = 0;
    d.needs_driver_detach = d.is_preserie = d.firmware_downloaded = d.fpga_configured = 0;
    d.product_id = eeprom_prodid{};
    d.porte = 0;
    d.adc_clk_freq = 0.0;
    // Filter numbers run from 0 to 10, so 255 matches none of them and makes the next tuning write
    // the filter to the port.
    d.presel_flt_id = 255;
    d.sio = perseus_sio_block{};
    d.input_queue.size = 0;
    d.input_queue.transfer_queue = nullptr;
    d.input_queue.buf = nullptr;
}

// Maps the driver's debug level to libusb's: 0 or less is silent, 1 and 2 show errors, 3 and above
// show information too.
int usb_log_level()
{
    if (perseus_dbg_level <= 0)
        return LIBUSB_LOG_LEVEL_NONE;
    if (perseus_dbg_level <= 2)
        return LIBUSB_LOG_LEVEL_ERROR;
    return LIBUSB_LOG_LEVEL_INFO;
}

void* poll_libusb_thread_fn(void*)
{
    perseus_dbgprintf(3, "poll libusb thread started...");
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    perseus_dbgprintf(3, "setting thread priority to %d...", param.sched_priority);
    // Real-time priority often needs a privilege the process lacks. A refusal is only logged, and
    // the thread goes on at normal priority.
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc == 0)
        perseus_dbgprintf(3, "done");
    else
        perseus_dbgprintf(0, "pthread_setschedparam failed. rc=%d", rc);
    while (poll_libusb_thread_stop.load() != 1) {
        // The one-second limit lets the loop look at the stop flag even when no transfer
        // completes, which bounds how long perseus_exit waits in its join.
        timeval tv{1, 0};
        libusb_handle_events_timeout_completed(g_libusb_context, &tv, nullptr);
    }
    perseus_dbgprintf(3, "poll libusb thread terminating...");
    return nullptr;
}

// The checks a device function starts with, in their fixed order.
int check_open(perseus_descr* descr)
{
    // Each check runs the one before it first, so the earliest unmet stage decides the error code:
    // a null descriptor gives -2 even when the caller asked for a configured FPGA.
    if (!descr)
        return perseus_errorset(-2, "null descriptor");
    if (!descr->handle)
        return perseus_errorset(-5, "device not open");
    return 0;
}

int check_firmware(perseus_descr* descr)
{
    if (int rc = check_open(descr))
        return rc;
    if (!descr->firmware_downloaded)
        return perseus_errorset(-16, "firmware not loaded");
    return 0;
}

int check_fpga(perseus_descr* descr)
{
    if (int rc = check_firmware(descr))
        return rc;
    if (!descr->fpga_configured)
        return perseus_errorset(-18, "FPGA not configured");
    return 0;
}

// Returns libusb's own code, where 0 is success; callers turn it into a driver error. The cast is
// needed because libusb takes one buffer type for both directions, and an outgoing transfer only
// reads it.
int send_command(libusb_device_handle* handle, const uint8_t* bytes, int length, int* written)
{
    return libusb_bulk_transfer(handle, kEpCmd, const_cast<uint8_t*>(bytes), length, written, kTimeoutMs);
}

int read_reply(libusb_device_handle* handle, uint8_t* bytes, int length, int* read)
{
    return libusb_bulk_transfer(handle, kEpReply, bytes, length, read, kTimeoutMs);
}

// A stand-in build opens only the test receiver, known by its product string.
bool refused_by_stand_in_tables(libusb_device_handle* handle, libusb_device* device)
{
    if (perseus_maker_firmware)
        return false;
    // A device that offers no product string, or whose string cannot be read, counts as refused,
    // so only a positive match gets through.
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(device, &desc) != 0 || desc.iProduct == 0)
        return true;
    unsigned char product[128] = {};
    if (libusb_get_string_descriptor_ascii(handle, desc.iProduct, product, sizeof product) < 0)
        return true;
    return std::strcmp(reinterpret_cast<const char*>(product), PERSEUS_TEST_PRODUCT) != 0;
}

// Called by libusb's event handling for each finished transfer. The transfer either goes out again
// or is marked done for good; perseus_stop_async_input waits until every entry is marked.
void input_queue_callback(libusb_transfer* transfer)
{
    auto* entry = static_cast<perseus_input_transfer*>(transfer->user_data);
    perseus_input_queue* queue = entry->queue;
    // Once cancelling is set, even a transfer that completed with data is dropped and not sent
    // again. One that was resubmitted just as the cancel began is caught here the next time it
    // finishes.
    if (queue->cancelling.load() == 1) {
        entry->done.store(1);
        perseus_dbgprintf(3, "input transfer(%d) cancelled", static_cast<int>(entry->idx));
        perseus_input_queue_check_completion(queue);
        return;
    }
    bool resubmit = false;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        queue->bytes_received += static_cast<uint64_t>(transfer->actual_length);
        // Transfers are expected back in ring order. Data from one that arrives out of turn is not
        // delivered, because the samples before it would be missing.
        if (static_cast<int>(entry->idx) == queue->idx_expected) {
            if (transfer->actual_length == queue->transfer_buf_size) {
                // The pointer is loaded once into a local, because perseus_input_queue_cancel can
                // set it to null between the test and the call.
                if (auto cb = queue->callback.load())
                    cb(transfer->buffer, transfer->actual_length, queue->cb_extra);
            } else {
                perseus_dbgprintf(0, "input transfer actual length< expected length. actual=%d expected=%d",
                                  transfer->actual_length, queue->transfer_buf_size);
            }
        } else {
            perseus_dbgprintf(0, "input transfer out of sequence. received=%d expected=%d",
                              static_cast<int>(entry->idx), queue->idx_expected);
        }
        // Continues from the entry that actually arrived, so a gap costs one delivery and not the
        // whole stream. With 8 entries, if 3 is expected and 5 arrives, buffer 5 is dropped and 6
        // is expected next; after 7 comes 0.
        queue->idx_expected = static_cast<int>((entry->idx + 1) % static_cast<uint32_t>(queue->size));
        resubmit = true;
        break;
    // Any part of the buffer that was filled is neither delivered nor counted, but the transfer
    // goes out again so that the stream can resume.
    case LIBUSB_TRANSFER_TIMED_OUT:
        perseus_dbgprintf(1, "input transfer(%d) timeout. actual length=%d", static_cast<int>(entry->idx),
                          transfer->actual_length);
        queue->idx_expected = static_cast<int>((entry->idx + 1) % static_cast<uint32_t>(queue->size));
        resubmit = true;
        break;
    // This status and those below leave resubmit false, so the entry falls out of the ring for the
    // rest of the stream.
    case LIBUSB_TRANSFER_ERROR:
        perseus_dbgprintf(0, "input transfer failed");
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        perseus_dbgprintf(3, "input transfer(%d) cancelled", static_cast<int>(entry->idx));
        break;
    case LIBUSB_TRANSFER_STALL:
        perseus_dbgprintf(0, "input transfer(%d) stall", static_cast<int>(entry->idx));
        break;
    case LIBUSB_TRANSFER_NO_DEVICE:
        perseus_dbgprintf(0, "input transfer(%d) error: device disconnected", static_cast<int>(entry->idx));
        break;
    case LIBUSB_TRANSFER_OVERFLOW:
        perseus_dbgprintf(0, "input transfer(%d) overflow", static_cast<int>(entry->idx));
        break;
    default:
        perseus_dbgprintf(0, "input transfer unexpected status");
        break;
    }
    // A transfer that cannot go out again has ended for good: a stop must not
    // wait for it.
    if (resubmit && libusb_submit_transfer(transfer) == 0)
        return;
    // The mark must come before the check, which otherwise would find this entry still pending and
    // never report completion for the last transfer.
    entry->done.store(1);
    perseus_input_queue_check_completion(queue);
}

}  // namespace

// Shared by all devices. Several functions, such as perseus_set_attenuator, leave an older value
// in place when they succeed, so a caller must judge by the return value and read this only after
// a failure.
int perseus_error = 0;

// Returns the code it is given, so that a caller can record the text and fail in one statement.
int perseus_errorset(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Longer text is cut to fit and still ends in a null character.
    std::vsnprintf(perseus_error_str, 1023, format, args);
    va_end(args);
    if (perseus_dbg_level > 0)
        std::fprintf(stderr, "perseus error: %s\n", perseus_error_str);
    perseus_error = code;
    return code;
}

// Messages of level 0 are printed even at the default debug level, since 0 is not greater than 0;
// only a negative debug level silences them.
void perseus_dbgprintf(int level, const char* format, ...)
{
    if (level > perseus_dbg_level)
        return;
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "perseus: %s\n", line);
}

void perseus_sleep_ms(int ms)
{
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time still left, so the loop sleeps
    // just the remainder. A value of 1500 starts as 1 s and 500000000 ns.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// Uses the monotonic clock, so differences between two readings stay right when the system time is
// changed. The absolute value has no calendar meaning.
int64_t perseus_time_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Driver messages follow the new level at once, but libusb's level is set only in perseus_init.
void perseus_set_debug(int level) { perseus_dbg_level = level; }

// The text lies in the shared buffer and changes with the next error, so a caller that keeps it
// must copy it.
const char* perseus_errorstr() { return perseus_error == 0 ? "no error" : perseus_error_str; }

// Returns the number of receivers listed. A libusb that fails to start also gives 0, not an error;
// a negative value means the polling thread could not be created. It wipes every slot, so open
// devices must first go through perseus_exit.
int perseus_init()
{
    perseus_dbgprintf(3, "perseus_init()");
    for (auto& d : perseus_list)
        reset_descriptor(d);
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, usb_log_level());
    if (libusb_init(&g_libusb_context) != 0) {
        g_libusb_context = nullptr;
        perseus_list_entries = 0;
        perseus_error = 0;
        return 0;
    }
    libusb_set_option(g_libusb_context, LIBUSB_OPTION_LOG_LEVEL, usb_log_level());
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(g_libusb_context, &list);
    int kept = 0;
    for (ssize_t i = 0; i < count && kept < PERSEUS_MAX_DEVICES; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0)
            continue;
        // The slot is filled before the device is known to be a receiver. For other devices it is
        // cleared again, and since kept does not advance, the next device uses the same slot.
        perseus_descr& slot = perseus_list[kept];
        slot.index = kept;
        slot.device = list[i];
        slot.bus = libusb_get_bus_number(list[i]);
        slot.devaddr = libusb_get_device_address(list[i]);
        perseus_dbgprintf(2, "Found device with VID/PID %04X:%04X on BUS%d ADDR%d", desc.idVendor, desc.idProduct,
                          slot.bus, slot.devaddr);
        if (desc.idVendor == PERSEUS_VID && (desc.idProduct == PERSEUS_PID || desc.idProduct == PERSEUS_PID_BLANK)) {
            // The blank product ID marks a receiver without its firmware; only there does
            // perseus_open look for a kernel driver to detach.
            slot.needs_driver_detach = desc.idProduct == PERSEUS_PID_BLANK ? 1 : 0;
            // Freeing the list below drops one reference on each device, so this extra one keeps
            // the device alive until perseus_exit or a firmware download releases it.
            libusb_ref_device(list[i]);
            ++kept;
        } else {
            reset_descriptor(slot);
        }
    }
    perseus_list_entries = kept;
    // A negative count means that libusb returned no list, so there is nothing to free.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    perseus_error = 0;
    // Without a receiver there are no transfers to serve, so no thread is started.
    if (kept > 0 && !poll_libusb_thread_flag.load()) {
        poll_libusb_thread_stop.store(0);
        if (pthread_create(&poll_libusb_thread, nullptr, poll_libusb_thread_fn, nullptr) != 0)
            return perseus_errorset(-21, "can't create poll libusb thread");
        poll_libusb_thread_flag.store(1);
    }
    return kept;
}

// The order matters: the thread uses the context, so it is joined first; handles and device
// references belong to the context, so they go before libusb_exit. Streams must already be
// stopped, since stopping waits for events that the thread handles.
int perseus_exit()
{
    perseus_dbgprintf(3, "perseus_exit(): poll_libusb_thread_flag=%d", poll_libusb_thread_flag.load());
    if (poll_libusb_thread_flag.load()) {
        poll_libusb_thread_stop.store(1);
        pthread_join(poll_libusb_thread, nullptr);
    }
    for (int i = 0; i < perseus_list_entries; ++i) {
        perseus_descr& d = perseus_list[i];
        if (d.device) {
            if (d.handle)
                perseus_close(&d);
            libusb_unref_device(d.device);
            d.device = nullptr;
        }
    }
    if (g_libusb_context)
        libusb_exit(g_libusb_context);
    g_libusb_context = nullptr;
    perseus_dbgprintf(5, "after libusb_exit");
    perseus_list_entries = 0;
    poll_libusb_thread_flag.store(0);
    poll_libusb_thread_stop.store(0);
    perseus_error = 0;
    return 0;
}

// Returns a pointer into the table, or null with the reason in perseus_error. The pointer stays
// the same across a firmware download, which reopens the device in the same slot.
perseus_descr* perseus_open(int index)
{
    perseus_dbgprintf(3, "perseus_open(%d)", index);
    if (index < 0 || index >= perseus_list_entries) {
        perseus_errorset(-1, "invalid device id %d", index);
        return nullptr;
    }
    perseus_descr* descr = &perseus_list[index];
    if (descr->handle) {
        perseus_errorset(-3, "device %d already open", index);
        return nullptr;
    }
    if (!descr->device) {
        perseus_errorset(-10, "failed to find device");
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    if (int rc = libusb_open(descr->device, &handle); rc != 0) {
        perseus_errorset(-4, "libusb_open error %d", rc);
        return nullptr;
    }
    if (refused_by_stand_in_tables(handle, descr->device)) {
        // The handle is not yet stored in the slot, so it has to be closed here.
        libusb_close(handle);
        perseus_errorset(PERSEUS_ENOFIRMWARE, "built without the maker's firmware");
        return nullptr;
    }
    descr->handle = handle;
    if (descr->needs_driver_detach) {
        for (int itf = 0; itf < 4; ++itf) {
            if (libusb_kernel_driver_active(handle, itf) == 1) {
                perseus_dbgprintf(1, "Detaching kernel driver (interface %d) for device %04X:%04X)", itf, PERSEUS_VID,
                                  PERSEUS_PID_BLANK);
                // A failed detach is only logged; if the driver still holds interface 0, the claim
                // below reports the error.
                if (libusb_detach_kernel_driver(handle, itf) != 0)
                    perseus_dbgprintf(1, "Interface %d detach failed", itf);
            }
        }
    }
    if (int rc = libusb_set_configuration(handle, 1); rc != 0) {
        perseus_errorset(-4, "libusb_set_configuration error %d", rc);
        return nullptr;
    }
    if (int rc = libusb_claim_interface(handle, 0); rc != 0) {
        perseus_errorset(-4, "libusb_claim_interface error %d", rc);
        return nullptr;
    }
    if (int rc = libusb_set_interface_alt_setting(handle, 0, 0); rc != 0) {
        perseus_errorset(-4, "libusb_set_interface_alt_setting error %d", rc);
        return nullptr;
    }
    // Clearing the halts also serves as a probe: if all three endpoints answer, the firmware is
    // taken as already running, and perseus_firmware_download skips the upload.
    const bool halts_cleared = libusb_clear_halt(handle, kEpCmd) == 0 && libusb_clear_halt(handle, kEpReply) == 0 &&
                               libusb_clear_halt(handle, kEpData) == 0;
    descr->firmware_downloaded = halts_cleared ? 1 : 0;
    descr->is_preserie = 0;
    // Every open starts with the FPGA counted as not configured, so the sampling rate must be set
    // again before tuning or streaming.
    descr->fpga_configured = 0;
    descr->adc_clk_freq = PERSEUS_ADC_CLOCK_HZ;
    perseus_error = 0;
    return descr;
}

// Keeps the device reference in the slot, so the same index can be opened again. A device that is
// already closed gives 0. Streaming is not stopped here, so the caller must do that first.
int perseus_close(perseus_descr* descr)
{
    perseus_dbgprintf(3, "perseus_close(%p)", static_cast<void*>(descr));
    if (!descr)
        return perseus_errorset(-2, "null descriptor");
    if (descr->handle) {
        // The shutdown command is understood only by running firmware. Its result is ignored, so
        // that the interface and handle are released in either case.
        if (descr->firmware_downloaded)
            perseus_fx2_shutdown(descr->handle);
        perseus_dbgprintf(3, "releasing interface...");
        if (int rc = libusb_release_interface(descr->handle, 0); rc != 0)
            perseus_dbgprintf(3, "libusb_release_interface rc =%d", rc);
        else
            perseus_dbgprintf(3, "done");
        perseus_dbgprintf(3, "closing device handle...");
        libusb_close(descr->handle);
        descr->handle = nullptr;
    }
    perseus_error = 0;
    return 0;
}

// With firmware already running, this only reads the product data. Otherwise it uploads the
// firmware, waits for the device to leave and rejoin the bus, finds it again and reopens it in the
// same slot, which takes over four seconds.
int perseus_firmware_download(perseus_descr* descr, const char* fname)
{
    perseus_dbgprintf(3, "perseus_firmware_download(%p,%s)", static_cast<void*>(descr), fname ? fname : "Null");
    if (int rc = check_open(descr))
        return rc;
    if (descr->firmware_downloaded) {
        // Forgets the last filter, so that the first tuning writes it whatever the port holds.
        descr->presel_flt_id = 255;
        perseus_dbgprintf(3, "Firmware found !!!! Reading device eeprom...");
        if (perseus_fx2_read_eeprom(descr->handle, 8, &descr->product_id, sizeof(eeprom_prodid)) < 0)
            return perseus_errorset(-11, "failed to read device eeprom");
    } else {
        descr->firmware_downloaded = 0;
        descr->fpga_configured = 0;
        if (fname)
            return perseus_errorset(-9, "Firmware download from files not implemented");
        if (int rc = perseus_fx2_download_std_firmware(descr->handle); rc < 0)
            return rc;
        perseus_dbgprintf(3, "done");
        // firmware_downloaded is 0 at this point, so the close sends no shutdown command to the
        // processor that has just restarted.
        perseus_close(descr);
        perseus_dbgprintf(3, "re-enumerating usb devices, please wait...");
        perseus_sleep_ms(4000);

        // The device comes back with a new address, so it is looked for by its bus and by the
        // product ID it shows once its firmware runs.
        const uint8_t old_bus = descr->bus;
        libusb_device* old_device = descr->device;
        // Cleared so that the test after the loop can tell whether the search found a device.
        descr->device = nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(g_libusb_context, &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[i], &desc) != 0)
                continue;
            const uint8_t bus = libusb_get_bus_number(list[i]);
            const uint8_t address = libusb_get_device_address(list[i]);
            perseus_dbgprintf(2, "Found device with VID/PID %04X:%04X on BUS%d ADDR%d", desc.idVendor, desc.idProduct,
                              bus, address);
            if (bus == old_bus && desc.idVendor == PERSEUS_VID && desc.idProduct == PERSEUS_PID) {
                descr->device = list[i];
                descr->devaddr = address;
                descr->needs_driver_detach = 0;
                perseus_dbgprintf(2, "Perseus found on BUS%d ADDR%d after re-enumeration", bus, address);
            }
        }
        if (old_device)
            libusb_unref_device(old_device);
        if (!descr->device) {
            if (count >= 0)
                libusb_free_device_list(list, 1);
            return perseus_errorset(-10, "failed to find device");
        }
        // Taken before the list is freed, because that drops the list's own reference; it replaces
        // the reference on the old device.
        libusb_ref_device(descr->device);
        perseus_dbgprintf(3, "Please wait...");
        perseus_dbgprintf(3, "try to open the device after re-enumeration...");
        if (!perseus_open(descr->index)) {
            libusb_free_device_list(list, 1);
            return perseus_errorset(-4, "perseus_open error %d, reopening.", 0);
        }
        libusb_free_device_list(list, 1);
        perseus_dbgprintf(3, "open successful");
        // perseus_open sets this flag from its probe of the endpoints; here the upload has
        // succeeded, so it is set regardless.
        descr->firmware_downloaded = 1;
        descr->presel_flt_id = 255;
        perseus_dbgprintf(3, "reading device eeprom...");
        if (perseus_fx2_read_eeprom(descr->handle, 8, &descr->product_id, sizeof(eeprom_prodid)) < 0)
            return perseus_errorset(-11, "failed to read device eeprom");
    }
    perseus_dbgprintf(3, "read eeprom successful");
    // A foreign product code marks a pre-production unit, whose attenuator code
    // perseus_set_attenuator inverts.
    if (descr->product_id.prodcode != PERSEUS_PRODUCT_CODE) {
        descr->is_preserie = 1;
        perseus_dbgprintf(3, "Pre-production unit found");
    }
    perseus_error = 0;
    return 0;
}

// Clearing the flag forces the upload path even though firmware is running. The FPGA then counts
// as not configured, so the caller must set the sampling rate and the other settings again.
int perseus_firmware_reload(perseus_descr* descr)
{
    if (int rc = check_open(descr))
        return rc;
    descr->firmware_downloaded = 0;
    return perseus_firmware_download(descr, nullptr);
}

// The packet size decides which buffer sizes perseus_start_async_input accepts: multiples of 6144
// bytes for 512, multiples of 510 bytes for 510.
int perseus_get_data_packet_size(perseus_descr* descr)
{
    if (int rc = check_open(descr))
        return rc;
    const int size = libusb_get_max_packet_size(libusb_get_device(descr->handle), kEpData);
    if (size < 0)
        return perseus_errorset(-4, "cannot read the data endpoint's packet size (%d-%s-%s)", size,
                                libusb_error_name(size), libusb_strerror(static_cast<libusb_error>(size)));
    perseus_error = 0;
    return size;
}

// Copies what perseus_firmware_download read and does not touch the device, so it needs no open
// handle.
int perseus_get_product_id(perseus_descr* descr, eeprom_prodid* prodid)
{
    if (!descr)
        return perseus_errorset(-2, "null descriptor");
    if (!prodid)
        return perseus_errorset(-2, "null eeprom_prodid pointer");
    if (!descr->firmware_downloaded)
        return perseus_errorset(-16, "firmware not loaded");
    std::memcpy(prodid, &descr->product_id, sizeof(eeprom_prodid));
    perseus_error = 0;
    return 0;
}

// A pre-production unit is reported twice, through the flag and as a -26 return, so that code is
// an answer and not a transfer failure. Before perseus_firmware_download has read the product code
// the flag is 0.
int perseus_is_preserie(perseus_descr* descr, int* is_preserie)
{
    if (int rc = check_open(descr))
        return rc;
    if (is_preserie)
        *is_preserie = descr->is_preserie;
    if (descr->is_preserie)
        return perseus_errorset(-26, "preserie unit");
    perseus_error = 0;
    return 0;
}

// Entries beyond the last rate are set to 0. A buffer that is too small still gets the rates that
// fit, along with the -24 return.
int perseus_get_sampling_rates(int* buf, int size)
{
    if (size == 0)
        return perseus_errorset(-22, "Zero length buffer");
    for (int i = 0; i < size; ++i)
        buf[i] = 0;
    for (int i = 0; i < size && i < nFpgaImages; ++i)
        buf[i] = fpgaImgTbl[i].rate;
    if (size < nFpgaImages)
        return perseus_errorset(-24, "Insufficient buffer size");
    perseus_error = 0;
    return 0;
}

int perseus_set_sampling_rate(perseus_descr* descr, int new_sample_rate)
{
    perseus_dbgprintf(3, "perseus_set_sampling_rate(%p,%d)", static_cast<void*>(descr), new_sample_rate);
    if (int rc = check_firmware(descr))
        return rc;
    if (nFpgaImages <= 0)
        return perseus_errorset(-18, "FPGA not configured: sampling rate not found");
    // Stands when the request is above every rate in the table, so the highest rate is used.
    int chosen = nFpgaImages - 1;
    for (int i = 0; i < nFpgaImages; ++i) {
        // Finds the first rate not below the request, which relies on the table being in ascending
        // order.
        if (fpgaImgTbl[i].rate >= new_sample_rate) {
            const int below = i > 0 ? fpgaImgTbl[i - 1].rate : 0;
            // Rounds to the nearer neighbour, with a tie going down. Between 48000 and 96000 the
            // midpoint is 72000: a request for 72000 gives 48000, and 72001 gives 96000. Below the
            // first rate the first entry is used either way.
            const int midpoint = (below + fpgaImgTbl[i].rate) / 2;
            chosen = midpoint >= new_sample_rate ? (i > 0 ? i - 1 : 0) : i;
            break;
        }
    }
    if (perseus_fx2_fpga_config_sr(descr->handle, fpgaImgTbl[chosen].rate) < 0) {
        perseus_dbgprintf(0, "fpga configuration error\n");
        return perseus_errorset(-18, "FPGA not configured: error in perseus_set_sampling_rate. [%d]", chosen);
    }
    // Set only after the FPGA has confirmed its image; tuning, ADC settings, streaming and the
    // attenuator calls in decibels or by level depend on it.
    descr->fpga_configured = 1;
    perseus_dbgprintf(3, "fpga config successful");
    perseus_error = 0;
    return 0;
}

int perseus_set_sampling_rate_n(perseus_descr* descr, unsigned int new_sample_rate_ord)
{
    if (int rc = check_firmware(descr))
        return rc;
    if (new_sample_rate_ord >= static_cast<unsigned>(nFpgaImages))
        return perseus_errorset(-22, "Invalid index in vector");
    // An exact table rate lies above the midpoint to its lower neighbour, so the rounding comes
    // back to this same entry.
    return perseus_set_sampling_rate(descr, fpgaImgTbl[new_sample_rate_ord].rate);
}

// Tunes in two steps: the frequency goes to the FPGA with the register block, then the preselector
// filter goes to the port, but only if it changed.
int perseus_set_ddc_center_freq(perseus_descr* descr, double center_freq_hz, int enable_preselection)
{
    perseus_dbgprintf(3, "perseus_set_ddc_center_freq(%p,%.3f,%d)", static_cast<void*>(descr), center_freq_hz,
                      enable_preselection);
    if (int rc = check_fpga(descr))
        return rc;
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(center_freq_hz >= 0.0 && center_freq_hz <= 40000000.0))
        return perseus_errorset(-22, "center_freq not in the range [%d..%d]", 0, 40000000);
    // The tuning word is the frequency as a fraction of the ADC clock, scaled to 32 bits and
    // rounded down. A quarter of the clock gives 0.25 * 4294967296 = 1073741824.
    descr->sio.freg = static_cast<uint32_t>(static_cast<uint64_t>(center_freq_hz / descr->adc_clk_freq * 4294967296.0));
    if (int rc = perseus_fx2_sio(descr->handle, &descr->sio, nullptr); rc < 0)
        return rc;
    // Upper edges of the filter bands, each edge belonging to the next band. At 7.1 MHz the loop
    // passes 1.7 to 6.0 MHz and stops at 8.4, giving filter 5; exactly 1.7 MHz gives filter 1.
    static constexpr double kBounds[] = {1.7e6, 2.1e6, 3.0e6, 4.2e6, 6.0e6, 8.4e6, 12.0e6, 17.0e6, 24.0e6, 32.0e6};
    // Stands for no preselection, and is also what the loop ends with from 32 MHz upwards.
    uint8_t filter = 10;
    if (enable_preselection) {
        filter = 0;
        while (filter < 10 && center_freq_hz >= kBounds[filter])
            ++filter;
    }
    if (filter != descr->presel_flt_id) {
        // The port's low four bits hold the filter and its high four bits the attenuator, so the
        // upper half is carried over: 0x20 with filter 5 becomes 0x25.
        const uint8_t porte = static_cast<uint8_t>((descr->porte & 0xF0) | filter);
        if (int rc = perseus_fx2_set_porte(descr->handle, porte); rc < 0)
            return rc;
        // Remembered only after the write succeeded, so that a failed write is tried again at the
        // next tuning.
        descr->porte = porte;
        descr->presel_flt_id = filter;
    }
    perseus_error = 0;
    return 0;
}

int perseus_set_attenuator(perseus_descr* descr, uint8_t atten_id)
{
    perseus_dbgprintf(3, "perseus_set_attenuator(%p,%d)", static_cast<void*>(descr), atten_id);
    if (int rc = check_firmware(descr))
        return rc;
    uint8_t code = static_cast<uint8_t>(atten_id & 0x03);
    // Pre-production units take the two bits inverted: id 1 (10 dB) is sent as 2, and id 3 (30 dB)
    // as 0.
    if (descr->is_preserie)
        code ^= 0x03;
    // Puts the code in bits 4 and 5 and keeps the filter in the low half: id 2 with filter 5 gives
    // 0x25.
    descr->porte = static_cast<uint8_t>((descr->porte & 0x0F) | (code << 4));
    return perseus_fx2_set_porte(descr->handle, descr->porte);
}

// Accepts only the exact values 0, 10, 20 and 30; a request for 15 is refused and not rounded.
int perseus_set_attenuator_in_db(perseus_descr* descr, int new_level_db)
{
    if (int rc = check_fpga(descr))
        return rc;
    for (const auto& a : av)
        if (a.db == new_level_db)
            return perseus_set_attenuator(descr, a.id);
    return perseus_errorset(-25, "set attenuator error, bad value: %d", new_level_db);
}

// Takes a position in the table instead of decibels, so 2 selects 20 dB. A failed write is
// reported as -25 in place of the lower layer's code.
int perseus_set_attenuator_n(perseus_descr* descr, int nlevel)
{
    if (int rc = check_fpga(descr))
        return rc;
    if (nlevel < 0 || nlevel > 3)
        return perseus_errorset(-22, "Invalid index in vector");
    if (perseus_set_attenuator(descr, av[nlevel].id) < 0)
        return perseus_errorset(-25, "set attenuator error");
    return 0;
}

int perseus_get_attenuator_values(int* buf, unsigned int size)
{
    if (size == 0)
        return perseus_errorset(-22, "Zero length buffer");
    // Spare entries are marked -1 because 0 is a real attenuation.
    for (unsigned i = 0; i < size; ++i)
        buf[i] = -1;
    for (unsigned i = 0; i < size && i < 4; ++i)
        buf[i] = av[i].db;
    if (size < 4)
        return perseus_errorset(-24, "Insufficient buffer size");
    perseus_error = 0;
    return 0;
}

int perseus_set_adc(perseus_descr* descr, int enable_dither, int enable_preamp)
{
    if (int rc = check_fpga(descr))
        return rc;
    // Keeps only the stream bit, so that a running stream goes on, and builds the dither and
    // preamp bits afresh; both arguments therefore take effect on every call.
    uint8_t ctl = static_cast<uint8_t>(descr->sio.ctl & PERSEUS_SIO_FIFO_EN);
    if (enable_dither)
        ctl |= PERSEUS_SIO_DITHER;
    if (enable_preamp)
        ctl |= PERSEUS_SIO_GAINHIGH;
    descr->sio.ctl = ctl;
    return perseus_fx2_sio(descr->handle, &descr->sio, nullptr);
}

// Checks the device and buffer size, submits the transfers, and only then enables the FPGA's FIFO,
// so that buffers are already waiting when the first samples come. The callback runs inside
// libusb's event handling and should return quickly.
int perseus_start_async_input(perseus_descr* descr, uint32_t buffersize, perseus_input_callback callback,
                              void* cb_extra)
{
    perseus_dbgprintf(3, "perseus_start_async_input(%p,%d,...)", static_cast<void*>(descr), static_cast<int>(buffersize));
    if (int rc = check_fpga(descr))
        return rc;
    // A non-null transfer_queue marks a stream in progress; perseus_input_queue_free sets it back
    // to null.
    if (descr->input_queue.transfer_queue)
        return perseus_errorset(-19, "async input already started");
    if (buffersize > PERSEUS_MAX_TRANSFER_BYTES)
        return perseus_errorset(-22, "max libusb bulk buffer size is 16320 bytes");
    const int packet = libusb_get_max_packet_size(libusb_get_device(descr->handle), kEpData);
    perseus_dbgprintf(3, "Max packet size on endpoint 0x%02x: %d", kEpData, packet);
    if (packet == 512) {
        // A sample takes 6 bytes, which does not divide 512. The smallest size that holds whole
        // packets and whole samples is 1536, and 6144 is four times that: 12 packets or 1024
        // samples.
        if (buffersize % 6144 != 0)
            return perseus_errorset(-24, "buffer size should be an integer multiple of 6144 bytes (1024 I/Q samples)");
    } else if (packet == 510) {
        // A packet of 510 bytes holds exactly 85 samples, so any whole number of packets will do.
        if (buffersize % 510 != 0)
            return perseus_errorset(-24, "buffer size should be an integer multiple of 510 bytes (85 IQ samples)");
    } else {
        return perseus_errorset(-22, "Unexpected max packet size: %d", packet);
    }
    if (perseus_input_queue_create(&descr->input_queue, PERSEUS_TRANSFER_COUNT, descr->handle,
                                   static_cast<int>(buffersize), callback, cb_extra) < 0)
        perseus_dbgprintf(0, "input transfer queue creation failed");
    // The bit stays in the stored block, so later frequency and ADC writes send it again and do
    // not switch the stream off.
    descr->sio.ctl |= PERSEUS_SIO_FIFO_EN;
    if (perseus_fx2_sio(descr->handle, &descr->sio, nullptr) < 0)
        perseus_dbgprintf(0, "FPGA fifo enable failed");
    perseus_error = 0;
    return 0;
}

// Cancels, waits for every transfer to end, frees the queue and then turns the FIFO off. It must
// not be called from the sample callback: the transfer being delivered would never be marked done,
// and the wait would not end.
int perseus_stop_async_input(perseus_descr* descr)
{
    perseus_dbgprintf(3, "perseus_stop_async_input(%p)", static_cast<void*>(descr));
    if (!descr)
        return perseus_errorset(-2, "null descriptor");
    perseus_input_queue* queue = &descr->input_queue;
    if (!queue->transfer_queue)
        return perseus_errorset(-19, "async input not started");
    if (perseus_input_queue_cancel(queue) < 0)
        perseus_dbgprintf(0, "datain transfer queue cancel failed");
    // libusb may still write to the buffers until the last transfer has ended, so nothing may be
    // freed before this loop finishes.
    while (!perseus_input_queue_completed(queue))
        perseus_sleep_ms(1);
    const double elapsed = static_cast<double>(queue->stop_time_ms - queue->start_time_ms) / 1000.0;
    if (elapsed > 0.0) {
        // A thousand samples are 6000 bytes, so 6000000 bytes received in 2 s are logged as 1000
        // kSamples at 500 kS/s.
        const long ksamples = static_cast<long>(queue->bytes_received / 6000);
        perseus_dbgprintf(3, "Elapsed time: %f s - kSamples read: %ld - Rate: %.1f kS/s", elapsed, ksamples,
                          static_cast<double>(ksamples) / elapsed);
    }
    if (perseus_input_queue_free(queue) < 0)
        perseus_dbgprintf(0, "datain transfer queue free failed");
    // The handle may already be closed; the queue is released all the same, and only the FIFO
    // command is left out.
    if (descr->handle) {
        descr->sio.ctl = static_cast<uint8_t>(descr->sio.ctl & ~PERSEUS_SIO_FIFO_EN);
        if (perseus_fx2_sio(descr->handle, &descr->sio, nullptr) < 0)
            perseus_dbgprintf(0, "FPGA fifo disable failed");
    }
    perseus_error = 0;
    return 0;
}

// Writes one byte with the same vendor request as perseus_fx2_ram_write: 1 holds the processor in
// reset, 0 lets it run.
int perseus_fx2_reset(libusb_device_handle* handle, uint8_t value)
{
    uint8_t byte = value;
    const int rc = libusb_control_transfer(handle, 0x40, 0xA0, 0xE600, 0, &byte, 1, kTimeoutMs);
    // A control transfer returns the number of bytes moved, so success is 1 here and not 0.
    if (rc != 1)
        return perseus_errorset(-13, "fx2 reset(%d) failed, (%d-%s-%s).", value, rc, libusb_error_name(rc),
                                libusb_strerror(static_cast<libusb_error>(rc)));
    return 0;
}

// The RAM address travels in the request's value field. A write that moves fewer bytes than asked
// counts as a failure; buflen must fit in 16 bits.
int perseus_fx2_ram_write(libusb_device_handle* handle, uint16_t wAddr, const uint8_t* buf, int buflen)
{
    const int rc = libusb_control_transfer(handle, 0x40, 0xA0, wAddr, 0, const_cast<uint8_t*>(buf),
                                           static_cast<uint16_t>(buflen), kTimeoutMs);
    if (rc != buflen)
        return perseus_errorset(-13, "fx2 ram write failed at addr=%04hX", wAddr);
    return 0;
}

// The processor is held in reset while its memory is rewritten, so that it cannot run
// half-replaced code. Releasing it starts the new firmware.
int perseus_fx2_download_std_firmware(libusb_device_handle* handle)
{
    perseus_dbgprintf(3, "downloading std firmware to fx2 cpu");
    if (int rc = perseus_fx2_reset(handle, 1); rc < 0)
        return rc;
    perseus_dbgprintf(3, "fx2 cpu reset(1) ok...");
    for (int i = 0; i < fwHexRecCount; ++i) {
        const fx2_hex_record& r = fwHexRecTable[i];
        // Each record is written as it stands, without a look at its type; its count must not
        // exceed the 128 bytes of data it can hold.
        if (int rc = perseus_fx2_ram_write(handle, r.address, r.data, r.count); rc < 0) {
            perseus_dbgprintf(1, "fx2 ram write failed at record %d/%d", i, fwHexRecCount);
            return rc;
        }
    }
    perseus_dbgprintf(3, "fx2 cpu ram write ok...");
    // The processor restarts with the firmware and leaves the bus at once, so
    // this request may well fail.
    perseus_fx2_reset(handle, 0);
    perseus_dbgprintf(3, "fx2 cpu reset(0) ok...");
    perseus_error = 0;
    return 0;
}

// Reads count bytes from addr into dest, which must have room for them. The reply carries two
// leading bytes before the data, the second being 1 on success.
int perseus_fx2_read_eeprom(libusb_device_handle* handle, uint16_t addr, void* dest, uint8_t count)
{
    // The address goes low byte first: 0x0108 is sent as 0x08, 0x01.
    const uint8_t cmd[4] = {CMD_EEPROM_READ, static_cast<uint8_t>(addr & 0xFF), static_cast<uint8_t>(addr >> 8),
                            count};
    int transferred = 0;
    int rc = send_command(handle, cmd, sizeof cmd, &transferred);
    if (rc != 0)
        return perseus_errorset(-13, "EEPROMREAD command failed (%d-%s-%s). Written %d bytes", rc,
                                libusb_error_name(rc), libusb_strerror(static_cast<libusb_error>(rc)), transferred);
    // Large enough for the greatest count, 255, and the two leading bytes.
    uint8_t reply[258] = {};
    transferred = 0;
    rc = read_reply(handle, reply, count + 2, &transferred);
    if (rc != 0)
        return perseus_errorset(-13, "eeprom status read failed (%d-%s-%s). Read %d bytes", rc, libusb_error_name(rc),
                                libusb_strerror(static_cast<libusb_error>(rc)), transferred);
    // Checks the length as well as the status, so that a short reply is not copied out as data.
    if (transferred < count + 2 || reply[1] != 1)
        return perseus_errorset(-11, "Fx2 eeprom read command error");
    std::memcpy(dest, reply + 2, count);
    return 0;
}

int perseus_fx2_shutdown(libusb_device_handle* handle)
{
    const uint8_t cmd = CMD_SHUTDOWN;
    int transferred = 0;
    if (int rc = send_command(handle, &cmd, 1, &transferred); rc != 0)
        return perseus_errorset(-13, "shutdown command failed (%d-%s-%s)", rc, libusb_error_name(rc),
                                libusb_strerror(static_cast<libusb_error>(rc)));
    return 0;
}

// Replaces the whole port, so a caller must pass the filter and attenuator bits together, as kept
// in descr->porte. No reply is read for this command.
int perseus_fx2_set_porte(libusb_device_handle* handle, uint8_t porte)
{
    const uint8_t cmd[2] = {CMD_FX2_PORTE, porte};
    int transferred = 0;
    if (int rc = send_command(handle, cmd, sizeof cmd, &transferred); rc != 0)
        return perseus_errorset(-13, "FX2PORTE command failed (%d-%s-%s)", rc, libusb_error_name(rc),
                                libusb_strerror(static_cast<libusb_error>(rc)));
    return 0;
}

// Sends the complete register block and reads one of the same size back. The block is copied byte
// for byte, so its layout in memory is the layout on the wire.
int perseus_fx2_sio(libusb_device_handle* handle, perseus_sio_block* sio, perseus_sio_block* sio_reply)
{
    uint8_t cmd[1 + sizeof(perseus_sio_block)];
    cmd[0] = CMD_FPGA_SIO;
    std::memcpy(cmd + 1, sio, sizeof(perseus_sio_block));
    int transferred = 0;
    if (send_command(handle, cmd, sizeof cmd, &transferred) != 0)
        return perseus_errorset(-13, "FPGASIO command failed");
    uint8_t reply[1 + sizeof(perseus_sio_block)] = {};
    // Read even when the caller wants no reply, since it would otherwise stay queued and be taken
    // for the answer to the next command.
    if (read_reply(handle, reply, sizeof reply, &transferred) != 0)
        return perseus_errorset(-13, "FPGASIO status read failed");
    if (sio_reply)
        std::memcpy(sio_reply, reply + 1, sizeof(perseus_sio_block));
    return 0;
}

int perseus_fx2_sioex(libusb_device_handle* handle, const void* dataout, int dataoutsize, void* datain,
                      int datainsize)
{
    // One buffer, sized for the outgoing data, also receives the reply, so the reply must not be
    // larger.
    if (datainsize > dataoutsize)
        return perseus_errorset(-13, "error calling perseus_fx2_sio (datainsize>dataoutsize)");
    auto* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(dataoutsize) + 1));
    if (!buf)
        return perseus_errorset(-20, "can't allocate buffer for FPGASIO command");
    buf[0] = CMD_FPGA_SIO;
    std::memcpy(buf + 1, dataout, static_cast<size_t>(dataoutsize));
    int transferred = 0;
    int rc = send_command(handle, buf, dataoutsize + 1, &transferred);
    if (rc == 0)
        rc = read_reply(handle, buf, datainsize + 1, &transferred);
    else {
        std::free(buf);
        return perseus_errorset(-13, "FPGASIO command failed");
    }
    if (rc != 0) {
        std::free(buf);
        return perseus_errorset(-13, "FPGASIO status read failed");
    }
    if (datain)
        std::memcpy(datain, buf + 1, static_cast<size_t>(datainsize));
    std::free(buf);
    return 0;
}

// Loads the image for exactly this rate; rounding to an available rate is left to
// perseus_set_sampling_rate. The steps are reset, data, check, and the FPGA's answer decides the
// result.
int perseus_fx2_fpga_config_sr(libusb_device_handle* handle, int speed)
{
    const fpga_image* image = nullptr;
    for (int i = 0; i < nFpgaImages; ++i)
        if (fpgaImgTbl[i].rate == speed)
            image = &fpgaImgTbl[i];
    if (!image)
        return perseus_errorset(-17, "FPGA configuration failed, invalid speed.");
    perseus_dbgprintf(3, "perseus_fx2_fpga_config_speed(%p,): %d %s %d", static_cast<void*>(handle), speed, image->name,
                      image->size);
    int transferred = 0;
    const uint8_t reset = CMD_FPGA_RESET;
    if (send_command(handle, &reset, 1, &transferred) != 0)
        return perseus_errorset(-13, "FPGA reset command failed");
    uint8_t chunk[64];
    chunk[0] = CMD_FPGA_DATA;
    // Each 64-byte packet carries the command byte and up to 63 image bytes. An image of 130 bytes
    // goes out as 63, 63 and 4.
    for (int64_t off = 0; off < image->size64; off += 63) {
        const int n = static_cast<int>(image->size64 - off < 63 ? image->size64 - off : 63);
        std::memcpy(chunk + 1, image->data + off, static_cast<size_t>(n));
        if (send_command(handle, chunk, n + 1, &transferred) != 0)
            return perseus_errorset(-13, "io error writing FPGA configuration data");
    }
    const uint8_t check = CMD_FPGA_CHECK;
    if (send_command(handle, &check, 1, &transferred) != 0)
        return perseus_errorset(-13, "FPGA check command failed");
    // Gives the device time to finish its check before the status is read.
    perseus_sleep_ms(50);
    uint8_t status[2] = {};
    if (read_reply(handle, status, 2, &transferred) != 0)
        return perseus_errorset(-13, "FPGA check status failed");
    if (status[1] != 1)
        return perseus_errorset(-17, "FPGA configuration failed rc=[%hd,%hd]", static_cast<short>(static_cast<int8_t>(status[0])),
                                static_cast<short>(static_cast<int8_t>(status[1])));
    return 0;
}

// Allocates everything first and submits afterwards. libusb keeps pointers to the entries, and the
// entries point to the queue, so neither may move until the transfers have ended. If an allocation
// fails, all is released and transfer_queue is null again.
int perseus_input_queue_create(perseus_input_queue* queue, int size, libusb_device_handle* handle,
                               int transfer_buf_size, perseus_input_callback callback, void* cb_extra)
{
    queue->size = size;
    queue->cancelling.store(0);
    queue->completed.store(0);
    queue->idx_expected = 0;
    queue->bytes_received = 0;
    queue->transfer_buf_size = transfer_buf_size;
    // All transfers are queued at once, so the last one waits for those before it; the limit
    // therefore grows with the queue, to 640 ms for 8 entries.
    queue->timeout = size * 80;
    queue->callback.store(callback);
    queue->cb_extra = cb_extra;
    queue->transfer_queue = new (std::nothrow) perseus_input_transfer[static_cast<size_t>(size)];
    if (!queue->transfer_queue)
        return perseus_errorset(-20, "can't allocate input transfer queue");
    // One block is shared by all transfers: entry i owns transfer_buf_size bytes starting at i *
    // transfer_buf_size.
    queue->buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) * static_cast<size_t>(transfer_buf_size)));
    if (!queue->buf) {
        delete[] queue->transfer_queue;
        queue->transfer_queue = nullptr;
        return perseus_errorset(-20, "can't allocate datain buffer");
    }
    for (int i = 0; i < size; ++i) {
        perseus_input_transfer& entry = queue->transfer_queue[i];
        entry.idx = static_cast<uint32_t>(i);
        entry.queue = queue;
        entry.done.store(0);
        entry.transfer = libusb_alloc_transfer(0);
        if (!entry.transfer) {
            // Only the entries before i hold a transfer, so only those are freed.
            for (int k = 0; k < i; ++k)
                libusb_free_transfer(queue->transfer_queue[k].transfer);
            std::free(queue->buf);
            delete[] queue->transfer_queue;
            queue->buf = nullptr;
            queue->transfer_queue = nullptr;
            return perseus_errorset(-13, "can't allocate transfer %d", i);
        }
        libusb_fill_bulk_transfer(entry.transfer, handle, kEpData, queue->buf + static_cast<size_t>(i) * transfer_buf_size,
                                  transfer_buf_size, input_queue_callback, &entry, static_cast<unsigned>(queue->timeout));
    }
    // A separate loop, because a callback may run as soon as the first transfer is submitted. An
    // entry that cannot be submitted gets no callback, so it is marked done here or a stop would
    // wait for it forever.
    for (int i = 0; i < size; ++i)
        if (libusb_submit_transfer(queue->transfer_queue[i].transfer) != 0)
            queue->transfer_queue[i].done.store(1);
    // Covers the case where every submission failed and no callback will ever report completion.
    perseus_input_queue_check_completion(queue);
    queue->start_time_ms = perseus_time_ms();
    return 0;
}

// Only asks for the cancel and returns; the transfers end later in input_queue_callback, and the
// caller must wait for perseus_input_queue_completed.
int perseus_input_queue_cancel(perseus_input_queue* queue)
{
    queue->stop_time_ms = perseus_time_ms();
    // Cleared first so that no further delivery begins; a call already under way may still finish.
    queue->callback.store(nullptr);
    bool pending = false;
    for (int i = 0; i < queue->size; ++i)
        pending = pending || queue->transfer_queue[i].done.load() == 0;
    // With nothing in flight no callback will come, so completion has to be set here.
    if (!pending) {
        queue->completed.store(1);
        perseus_dbgprintf(3, "all transfers cancelled successfully");
        return 0;
    }
    // Must be set before the cancel calls, so that the callbacks they trigger end their transfers
    // and do not send them out again.
    queue->cancelling.store(1);
    for (int i = 0; i < queue->size; ++i)
        libusb_cancel_transfer(queue->transfer_queue[i].transfer);
    return 0;
}

int perseus_input_queue_completed(perseus_input_queue* queue) { return queue->completed.load(); }

// Sets completed once no entry is pending, and returns 1 then, 0 otherwise. It runs after each
// transfer that ends, so the last one to finish releases the waiting stop.
int perseus_input_queue_check_completion(perseus_input_queue* queue)
{
    for (int i = 0; i < queue->size; ++i)
        if (queue->transfer_queue[i].done.load() == 0)
            return 0;
    queue->completed.store(1);
    perseus_dbgprintf(3, "all transfers cancelled successfully");
    return 1;
}

// Call only after completion, when libusb no longer uses the transfers or the buffer. The null
// pointers left behind let a new stream start and make a second call harmless.
int perseus_input_queue_free(perseus_input_queue* queue)
{
    if (queue->transfer_queue) {
        for (int i = 0; i < queue->size; ++i)
            libusb_free_transfer(queue->transfer_queue[i].transfer);
        delete[] queue->transfer_queue;
    }
    std::free(queue->buf);
    queue->transfer_queue = nullptr;
    queue->buf = nullptr;
    return 0;
}
