// One open WiNRADiO receiver: its record, the control thread that makes
// every vendor call of the receiver, the controls, tuning and DDC types
// (wr_core.cpp), and the sample stream with its ring (wr_ring.cpp).
#pragma once

#include "wr_api.h"

#include <cstdint>

enum : uint32_t { WR_FORMAT_CS16 = 0, WR_FORMAT_CS32 = 1, WR_FORMAT_CF32 = 2 };

struct wr_core;

struct wr_core_stats {
    uint64_t samples_read;
    uint64_t samples_dropped;
    uint64_t buffers_dropped;
    uint64_t ring_fill;
    uint64_t ring_capacity;
    uint64_t ring_peak;
};

// Fills `count` sample sets of `bits` per value; nonzero to go on.
typedef int (*wr_playback_fill)(void* buffer, uint32_t count, uint32_t bits, void* user);

int32_t wr_core_enumerate(const wr_model* model, wr_device_info* records, uint32_t capacity);
int32_t wr_core_open(const wr_model* model, const char* serial, uint64_t ring_bytes, wr_core** out);
void wr_core_close(wr_core* core);
const wr_model* wr_core_model(const wr_core* core);
const wr_device_info* wr_core_info(const wr_core* core);
uint32_t wr_core_caps(const wr_core* core);
const wr_ddc_type* wr_core_ddc_types(const wr_core* core, uint64_t* count);
uint64_t wr_core_ddc_index(const wr_core* core);
uint32_t wr_core_native_bits(const wr_core* core);
uint64_t wr_core_nearest_ddc_index(const wr_core* core, uint32_t rate);
int32_t wr_core_set_ddc_index(wr_core* core, uint64_t index);
const char* wr_core_strerror(int32_t code);
// The errno that the vendor's library failed this thread's last vendor call
// through the core with (0 for none): the reason of a WR_ERR_REFUSED or
// WR_ERR_NO_DEVICE just returned. The other codes are the core's own
// judgement and have no such reason.
int64_t wr_core_last_os_error();
const char* wr_core_os_error_name();

int32_t wr_core_set_preamp(wr_core* core, int32_t on);
int32_t wr_core_get_preamp(wr_core* core, int32_t* on);
int32_t wr_core_set_dithering(wr_core* core, int32_t on);
int32_t wr_core_get_dithering(wr_core* core, int32_t* on);
int32_t wr_core_set_mw_filter(wr_core* core, int32_t on);
int32_t wr_core_get_mw_filter(wr_core* core, int32_t* on);
int32_t wr_core_set_noise_blanker(wr_core* core, int32_t on);
int32_t wr_core_get_noise_blanker(wr_core* core, int32_t* on);
int32_t wr_core_set_inverted(wr_core* core, int32_t on);
int32_t wr_core_get_inverted(wr_core* core, int32_t* on);
int32_t wr_core_set_external_reference(wr_core* core, int32_t on);
int32_t wr_core_get_external_reference(wr_core* core, int32_t* on);
int32_t wr_core_has_external_reference(wr_core* core, int32_t* has);
int32_t wr_core_set_attenuator(wr_core* core, uint32_t db);
int32_t wr_core_get_attenuator(wr_core* core, uint32_t* db);
int32_t wr_core_set_preselectors(wr_core* core, uint32_t low, uint32_t high);
int32_t wr_core_get_preselectors(wr_core* core, uint32_t* low, uint32_t* high);
int32_t wr_core_is_connected(wr_core* core);
int32_t wr_core_set_ddc_offset(wr_core* core, int64_t hz);
int32_t wr_core_get_ddc_offset(wr_core* core, int64_t* hz);
int32_t wr_core_set_front_end(wr_core* core, uint64_t hz);
int32_t wr_core_get_front_end(wr_core* core, uint64_t* hz);
int32_t wr_core_set_frequency(wr_core* core, uint64_t hz);
int32_t wr_core_get_frequency(wr_core* core, uint64_t* hz);
int32_t wr_core_tuning_range(wr_core* core, uint64_t* low, uint64_t* high);

int32_t wr_core_start(wr_core* core, uint32_t samples_per_buffer);
int32_t wr_core_start_playback(wr_core* core, uint32_t samples_per_buffer, wr_playback_fill fill, void* user);
int32_t wr_core_stop(wr_core* core);
int32_t wr_core_is_streaming(const wr_core* core);
// Sample sets written (0 only for a request of 0) or a negative code;
// `overflow`, when given, is 1 when samples were lost since the last read.
int32_t wr_core_read(wr_core* core, void* buffer, uint64_t count, uint32_t format, int64_t timeout_us,
                     int32_t* overflow);
void wr_core_get_stats(wr_core* core, wr_core_stats* out);
void wr_core_reset_stats(wr_core* core);
uint32_t wr_core_format_bytes(uint32_t format);
