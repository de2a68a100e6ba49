// The Perseus receiver core: receivers found and opened by serial number,
// settings kept and applied again after every FPGA load, a sample ring filled
// on the USB event thread and converted in the reader's thread.
#pragma once

#include "perseus_usb.h"

#include <cstdint>

enum {
    PERSEUS_CORE_OK = 0,
    PERSEUS_CORE_NO_DEVICE = -1,
    PERSEUS_CORE_OPEN_FAILED = -2,
    PERSEUS_CORE_IO = -3,
    PERSEUS_CORE_NOT_OPEN = -4,
    PERSEUS_CORE_INVALID = -5,
    PERSEUS_CORE_NO_MEMORY = -6,
    PERSEUS_CORE_BUSY = -7,
};

enum { PERSEUS_FORMAT_CF32 = 0, PERSEUS_FORMAT_CS32 = 1, PERSEUS_FORMAT_CS16 = 2 };

struct perseus_core_info {
    char serial[16];
    char label[64];
    uint32_t hardware_release;
    uint32_t hardware_version;
    uint32_t preproduction;
};

struct perseus_core_options {
    const char* serial;
    int transfer_bytes;
    uint64_t ring_bytes;
};

struct perseus_core_stats {
    uint64_t samples_received;
    uint64_t samples_dropped;
    int ring_usage_percent;
};

struct perseus_core_device;

void perseus_core_set_debug(int level);
const char* perseus_core_status_string(int code);
int perseus_core_sample_rates(int* rates, int count);
int perseus_core_enumerate(perseus_core_info* infos, int count);
int perseus_core_open(const perseus_core_options* options, perseus_core_device** out);
void perseus_core_close(perseus_core_device* dev);
const char* perseus_core_last_error(const perseus_core_device* dev);
const char* perseus_core_last_open_error();
const perseus_core_info* perseus_core_get_info(const perseus_core_device* dev);
int perseus_core_set_sample_rate(perseus_core_device* dev, int rate);
int perseus_core_get_sample_rate(const perseus_core_device* dev);
int perseus_core_set_frequency(perseus_core_device* dev, double hz);
double perseus_core_get_frequency(const perseus_core_device* dev);
int perseus_core_set_preselector(perseus_core_device* dev, int on);
int perseus_core_get_preselector(const perseus_core_device* dev);
int perseus_core_set_attenuation(perseus_core_device* dev, unsigned db);
int perseus_core_get_attenuation(const perseus_core_device* dev);
int perseus_core_set_preamp(perseus_core_device* dev, int on);
int perseus_core_get_preamp(const perseus_core_device* dev);
int perseus_core_set_dither(perseus_core_device* dev, int on);
int perseus_core_get_dither(const perseus_core_device* dev);
int perseus_core_start(perseus_core_device* dev);
int perseus_core_stop(perseus_core_device* dev);
int perseus_core_is_running(const perseus_core_device* dev);
// Samples converted into the buffer, or a status. report[0] receives the
// samples dropped since the previous report, report[1] the stream position
// before this read; drops are reported by a read of their own that returns
// 0 samples and takes nothing from the ring.
int perseus_core_read(perseus_core_device* dev, void* buffer, int count, int format, int64_t timeout_us,
                      uint64_t report[2]);
int perseus_core_get_stats(perseus_core_device* dev, perseus_core_stats* stats);

// The USB layer as the core calls it. Tests put a scripted receiver in its
// place; null restores the USB layer.
struct perseus_usb_api {
    int (*init)();
    int (*exit)();
    perseus_descr* (*open)(int index);
    int (*close)(perseus_descr*);
    int (*firmware_download)(perseus_descr*, const char*);
    int (*firmware_reload)(perseus_descr*);
    int (*get_data_packet_size)(perseus_descr*);
    int (*get_product_id)(perseus_descr*, eeprom_prodid*);
    int (*is_preserie)(perseus_descr*, int*);
    int (*set_sampling_rate)(perseus_descr*, int);
    int (*set_ddc_center_freq)(perseus_descr*, double, int);
    int (*set_attenuator_in_db)(perseus_descr*, int);
    int (*set_adc)(perseus_descr*, int, int);
    int (*start_async_input)(perseus_descr*, uint32_t, perseus_input_callback, void*);
    int (*stop_async_input)(perseus_descr*);
    const char* (*errorstr)();
    int (*last_error)();
};
void perseus_core_set_usb_api(const perseus_usb_api* api);
