// The RSR200 receiver core: opening over the D3XX transport table, commands
// and their replies inside the packet stream, the sample ring with its loss
// accounting, the status trailer, and conversion for the reader.
#pragma once

#include "rsr200_d3xx.h"

#include <cstddef>
#include <cstdint>

enum {
    RSR200_OK = 0,
    RSR200_NO_DEVICE = -1,
    RSR200_IN_USE = -2,
    RSR200_OPEN_FAILED = -3,
    RSR200_USB = -4,
    RSR200_TIMEOUT = -5,
    RSR200_NOT_OPEN = -6,
    RSR200_INVALID = -7,
    RSR200_FIRMWARE = -8,
    RSR200_NO_MEMORY = -9,
};

enum { RSR200_FORMAT_CF32 = 0, RSR200_FORMAT_CS32 = 1, RSR200_FORMAT_CS16 = 2 };

struct rsr200_device_info {
    char serial[16];
    char description[64];
    int in_use;
};

struct rsr200_open_options {
    const char* serial;
    int transfers;
    int transfer_size;
    uint64_t ring_bytes;
};

struct rsr200_status {
    double temperature;
    int gps_locked;
    int gps_reference;
    uint64_t adc1_overflow_packets;
    uint64_t adc2_overflow_packets;
    uint64_t auto_att_packets;
    uint64_t packets_received;
    uint64_t packets_lost;
    uint64_t packets_overrun;
    uint64_t first_loss_at;
    uint64_t largest_gap;
    int ring_usage;
};

struct rsr200_read_info {
    uint64_t lost_frames;
    int overrun;
    uint64_t frames_delivered;
};

struct rsr200_device;

const char* rsr200_status_string(int code);
const char* rsr200_last_error(const rsr200_device* dev);
const char* rsr200_last_open_error();
int rsr200_mode_channel_count(int mode);
int rsr200_enumerate(rsr200_device_info* infos, int capacity);
int rsr200_open(const rsr200_open_options* options, rsr200_device** out);
void rsr200_close(rsr200_device* dev);
int rsr200_get_version(rsr200_device* dev, char* out32);
int rsr200_start(rsr200_device* dev);
int rsr200_stop(rsr200_device* dev);
int rsr200_reset_device(rsr200_device* dev);
int rsr200_set_adc_clock(rsr200_device* dev, int internal_reference, double clock_mhz);
int rsr200_set_operation_mode(rsr200_device* dev, int mode, int decimation, int width_bits, int* restart);
int rsr200_set_stream_format(rsr200_device* dev, int channels, int width_bits);
int rsr200_set_output_map(rsr200_device* dev, const int* map, int outputs);
int rsr200_set_lo(rsr200_device* dev, int channel, uint32_t frequency_hz);
int rsr200_set_attenuation(rsr200_device* dev, int adc_index, int db);
int rsr200_set_auto_attenuation(rsr200_device* dev, int threshold, uint32_t hold, uint16_t gain1, uint16_t gain2);
int rsr200_set_clock_correction(rsr200_device* dev, double offset_hz);
int rsr200_set_phase(rsr200_device* dev, uint16_t magnitude, double degrees);
int rsr200_set_adc2_clock_phase(rsr200_device* dev, int invert);
int rsr200_set_input_adc1(rsr200_device* dev, int input);
int rsr200_set_input_adc2(rsr200_device* dev, int input);
int rsr200_set_vhf_preamp(rsr200_device* dev, int on);
int rsr200_set_antenna_power(rsr200_device* dev, int channel, int mode);
int rsr200_send_uart(rsr200_device* dev, int channel, uint16_t word);
int rsr200_read(rsr200_device* dev, void* const* buffers, int capacity, int format, int64_t timeout_us,
                rsr200_read_info* info);
int rsr200_get_status(rsr200_device* dev, rsr200_status* status);

// Tests put a scripted transport in place of rsr200_d3xx(), with its library
// name and the status value of a pending operation; null restores it.
void rsr200_set_transport(const rsr200_d3xx_api* api, const char* library, FT_STATUS pending);

// A context without a link whose completed reads come from the caller: packet
// processing and reading for tests and fuzzing. Streaming, 16-bit, one channel
// until rsr200_set_stream_format says otherwise; closed with rsr200_close.
rsr200_device* rsr200_open_detached(uint64_t ring_bytes);
void rsr200_process_read(rsr200_device* dev, const uint8_t* bytes, uint32_t n);
