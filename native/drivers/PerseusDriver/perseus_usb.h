// The Perseus USB layer: finds receivers, loads the FX2 firmware and the FPGA
// images, drives the front end and streams sample transfers over libusb-1.0.
// Process-wide state; the receiver core serialises every call into it.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>

constexpr int PERSEUS_MAX_DEVICES = 8;
constexpr uint16_t PERSEUS_VID = 0x04B4;
constexpr uint16_t PERSEUS_PID_BLANK = 0x8613;
constexpr uint16_t PERSEUS_PID = 0x325C;
constexpr uint16_t PERSEUS_PRODUCT_CODE = 0x8014;
constexpr double PERSEUS_ADC_CLOCK_HZ = 80000000.0;
constexpr int PERSEUS_TRANSFER_COUNT = 8;
constexpr unsigned PERSEUS_MAX_TRANSFER_BYTES = 16320;
// The product string of the test receiver, the only one a build without the
// maker's firmware and FPGA images opens.
constexpr const char* PERSEUS_TEST_PRODUCT = "Perseus test receiver";
// Lies outside libusb's own error codes, which run from -1 to -12 plus -99, so a caller can tell
// it from a failed USB call.
constexpr int PERSEUS_ENOFIRMWARE = -27;

#pragma pack(push, 1)
// Byte-exact record: sn at offset 0, prodcode at 2, hwrel at 4, hwver at 5 and signature at 6 to
// 11. A raw copy into it leaves the 16-bit fields in the host's byte order.
struct eeprom_prodid {
    uint16_t sn;
    uint16_t prodcode;
    uint8_t hwrel;
    uint8_t hwver;
    uint8_t signature[6];
};
// Packing puts freg at offset 1; natural alignment would add three bytes after ctl and make the
// block 8 bytes. Read freg by value, since a plain uint32_t pointer to it would be misaligned.
struct perseus_sio_block {
    uint8_t ctl;
    uint32_t freg;
};
#pragma pack(pop)
static_assert(sizeof(eeprom_prodid) == 12, "product record is 12 bytes");
static_assert(sizeof(perseus_sio_block) == 5, "FPGA serial block is 5 bytes");

// Single bits that combine with OR in one byte: FIFO enable with dither is 0x01 | 0x02 = 0x03.
constexpr uint8_t PERSEUS_SIO_FIFO_EN = 0x01;
constexpr uint8_t PERSEUS_SIO_DITHER = 0x02;
constexpr uint8_t PERSEUS_SIO_GAINHIGH = 0x04;

// Called on the USB event thread with each whole transfer of sample bytes.
using perseus_input_callback = int (*)(void* buf, int buf_size, void* extra);

// Declared ahead because the transfer points back to its queue while the queue points to its
// transfers.
struct perseus_input_queue;

struct perseus_input_transfer {
    uint32_t idx = 0;
    perseus_input_queue* queue = nullptr;
    libusb_transfer* transfer = nullptr;
    // The atomic member makes the struct neither copyable nor movable, so slots must be built in
    // place and cannot sit in a vector that grows.
    std::atomic<int> done{0};
};

// There is no destructor: transfer_queue and buf are raw pointers, so dropping a queue releases
// nothing by itself.
struct perseus_input_queue {
    int size = 0;
    perseus_input_transfer* transfer_queue = nullptr;
    std::atomic<int> cancelling{0};
    uint8_t* buf = nullptr;
    int transfer_buf_size = 0;
    int timeout = 0;
    // Atomic on its own, but cb_extra beside it is a plain pointer, so changing both is not one
    // atomic step.
    std::atomic<perseus_input_callback> callback{nullptr};
    void* cb_extra = nullptr;
    int idx_expected = 0;
    std::atomic<int> completed{0};
    int64_t start_time_ms = 0;
    int64_t stop_time_ms = 0;
    // 64 bits wide because a 32-bit count would wrap after 4 GiB, which takes about seven minutes
    // at 10 MB/s.
    uint64_t bytes_received = 0;
};

// Embeds the input queue with its atomics, so a descriptor cannot be copied and is handed around
// by pointer.
struct perseus_descr {
    int index = 0;
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    uint8_t bus = 0;
    uint8_t devaddr = 0;
    int needs_driver_detach = 0;
    int is_preserie = 0;
    int firmware_downloaded = 0;
    int fpga_configured = 0;
    eeprom_prodid product_id{};
    uint8_t porte = 0;
    double adc_clk_freq = 0.0;
    // Starts at 255 while most neighbours start at zero, so clearing the struct to zero bytes does
    // not restore its defaults.
    uint8_t presel_flt_id = 255;
    perseus_sio_block sio{};
    perseus_input_queue input_queue;
};

// Library
int perseus_init();
int perseus_exit();
void perseus_set_debug(int level);
const char* perseus_errorstr();
// One value for the whole process, not one per receiver, so it does not say which descriptor an
// error came from.
extern int perseus_error;

// Receiver
perseus_descr* perseus_open(int index);
int perseus_close(perseus_descr* descr);
int perseus_firmware_download(perseus_descr* descr, const char* fname);
int perseus_firmware_reload(perseus_descr* descr);
int perseus_get_data_packet_size(perseus_descr* descr);
int perseus_get_product_id(perseus_descr* descr, eeprom_prodid* prodid);
int perseus_is_preserie(perseus_descr* descr, int* is_preserie);

// Sampling rate
int perseus_get_sampling_rates(int* buf, int size);
int perseus_set_sampling_rate(perseus_descr* descr, int new_sample_rate);
int perseus_set_sampling_rate_n(perseus_descr* descr, unsigned int new_sample_rate_ord);

// Front end
int perseus_set_ddc_center_freq(perseus_descr* descr, double center_freq_hz, int enable_preselection);
int perseus_set_attenuator_in_db(perseus_descr* descr, int new_level_db);
int perseus_set_attenuator_n(perseus_descr* descr, int nlevel);
int perseus_set_attenuator(perseus_descr* descr, uint8_t atten_id);
int perseus_get_attenuator_values(int* buf, unsigned int size);
int perseus_set_adc(perseus_descr* descr, int enable_dither, int enable_preamp);

// Streaming
int perseus_start_async_input(perseus_descr* descr, uint32_t buffersize, perseus_input_callback callback,
                              void* cb_extra);
int perseus_stop_async_input(perseus_descr* descr);

// FX2 commands
int perseus_fx2_reset(libusb_device_handle* handle, uint8_t value);
int perseus_fx2_ram_write(libusb_device_handle* handle, uint16_t wAddr, const uint8_t* buf, int buflen);
int perseus_fx2_download_std_firmware(libusb_device_handle* handle);
// The count is 8 bits, so one call asks for at most 255 bytes; the 12-byte eeprom_prodid fits in a
// single read.
int perseus_fx2_read_eeprom(libusb_device_handle* handle, uint16_t addr, void* dest, uint8_t count);
int perseus_fx2_shutdown(libusb_device_handle* handle);
int perseus_fx2_set_porte(libusb_device_handle* handle, uint8_t porte);
int perseus_fx2_sio(libusb_device_handle* handle, perseus_sio_block* sio, perseus_sio_block* sio_reply);
int perseus_fx2_sioex(libusb_device_handle* handle, const void* dataout, int dataoutsize, void* datain,
                      int datainsize);
int perseus_fx2_fpga_config_sr(libusb_device_handle* handle, int speed);

// Input queue
int perseus_input_queue_create(perseus_input_queue* queue, int size, libusb_device_handle* handle,
                               int transfer_buf_size, perseus_input_callback callback, void* cb_extra);
int perseus_input_queue_cancel(perseus_input_queue* queue);
int perseus_input_queue_completed(perseus_input_queue* queue);
int perseus_input_queue_check_completion(perseus_input_queue* queue);
int perseus_input_queue_free(perseus_input_queue* queue);

// Helpers
int perseus_errorset(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The attribute lets the compiler check arguments against the format, which is parameter 2 with
// its values from 3. Adding a parameter in front shifts both numbers.
void perseus_dbgprintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void perseus_sleep_ms(int ms);
int64_t perseus_time_ms();
