// The lowest layer of WinradioDriver: the table of receiver models, each
// model's API library loaded by file name on first use (and never unloaded),
// its entry points bound by name, and one wrapper per vendor call with a
// uniform result code. The wrappers lock nothing: the core makes every call
// on an open receiver from that receiver's control thread.
#pragma once

#include "wr_vendor.h"

#include <cstdint>

enum : int32_t {
    WR_OK = 0,
    WR_ERR_NO_LIBRARY = -1,
    WR_ERR_NO_DEVICE = -2,
    WR_ERR_REFUSED = -3,
    WR_ERR_INVALID = -4,
    WR_ERR_NO_MEMORY = -5,
    WR_ERR_STREAMING = -6,
    WR_ERR_TIMEOUT = -7,
    WR_ERR_NO_CONTROL = -8,
};

enum : uint32_t {
    WR_CAP_PREAMP = 0x001,
    WR_CAP_PRESELECTORS = 0x002,
    WR_CAP_DITHER = 0x004,
    WR_CAP_MW_FILTER = 0x008,
    WR_CAP_NOISE_BLANKER = 0x010,
    WR_CAP_INVERTED = 0x020,
    WR_CAP_EXTERNAL_REFERENCE = 0x040,
    WR_CAP_FRONT_END = 0x080,
    WR_CAP_LED = 0x100,
};

enum : uint32_t {
    WR_FAMILY_DDC1 = 0,
    WR_FAMILY_DDC1_CHANNEL = 1,
    WR_FAMILY_DDC_OBJECT = 2,
};

struct wr_model {
    uint32_t id;
    const char* key;
    const char* api_library;
    const char* hardware_key;
    const char* product_name;
    uint32_t api_family;
    uint32_t caps;
    const char* preamp_set_entry;
    const char* preamp_get_entry;
    uint64_t min_frequency_hz;
    uint64_t max_frequency_hz;
    const uint32_t* atten_steps;
    uint32_t atten_step_count;
    uint32_t atten_by_index;
    uint32_t atten_read_divisor;
};

struct wr_device_info {
    char serial[16];
    uint32_t interface;
    uint32_t channels;
    uint64_t front_end_min;
    uint64_t front_end_max;
    uint32_t front_end_window;
    uint32_t front_end_step;
    uint32_t direct_max;
};

// What the vendor library gets as user data of its stream callbacks.
struct wr_callbacks {
    void (*stream)(const void* buffer, uint32_t count, uint32_t bits, void* user);
    int (*playback)(void* buffer, uint32_t count, uint32_t bits, void* user);
    void* user;
};

struct wr_api;

const wr_model* wr_model_by_id(uint32_t id);
const wr_model* wr_model_by_key(const char* key);
uint32_t wr_model_count();
uint32_t wr_model_nearest_attenuation(const wr_model* model, uint32_t db);

int32_t wr_api_acquire(const wr_model* model, wr_api** out);
void wr_api_release(wr_api* api);
const wr_model* wr_api_model(const wr_api* api);
uint32_t wr_api_caps(const wr_api* api);
// The errno that this thread's last vendor call failed with, saved at once
// (0 when that call succeeded or failed without one); set, to carry it to
// another thread or past the calls that undo a failed step.
int64_t wr_api_last_os_error();
void wr_api_set_last_os_error(int64_t error);

int32_t wr_api_open(wr_api* api, const char* serial);
void wr_api_close(wr_api* api, int32_t handle);
int32_t wr_api_set_power(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_is_connected(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_device_info(wr_api* api, int32_t handle, wr_device_info* out);
int32_t wr_api_enumerate(wr_api* api, wr_device_info* records, uint32_t capacity, uint32_t* total);
int32_t wr_api_ddc_create(wr_api* api, int32_t handle, uint32_t* out);
int32_t wr_api_ddc_delete(wr_api* api, int32_t handle, uint32_t ddc);
int32_t wr_api_ddc_count(wr_api* api, int32_t handle, uint32_t ddc, uint32_t* out);
int32_t wr_api_ddc_info(wr_api* api, int32_t handle, uint32_t index, wr_ddc_type* out);
int32_t wr_api_ddc_select(wr_api* api, int32_t handle, uint32_t ddc, uint32_t index);
int32_t wr_api_ddc_selected(wr_api* api, int32_t handle, uint32_t ddc, uint32_t* index_out, wr_ddc_type* info_out);
int32_t wr_api_ddc_start(wr_api* api, int32_t handle, uint32_t ddc, uint32_t samples_per_buffer);
int32_t wr_api_ddc_stop(wr_api* api, int32_t handle, uint32_t ddc);
int32_t wr_api_ddc_start_playback(wr_api* api, int32_t handle, uint32_t ddc, uint32_t samples_per_buffer);
int32_t wr_api_set_ddc_frequency(wr_api* api, int32_t handle, uint32_t ddc, int64_t hz);
int32_t wr_api_get_ddc_frequency(wr_api* api, int32_t handle, uint32_t ddc, int64_t* out);
int32_t wr_api_set_front_end_frequency(wr_api* api, int32_t handle, uint64_t hz);
int32_t wr_api_get_front_end_frequency(wr_api* api, int32_t handle, uint64_t* out);
int32_t wr_api_set_attenuator(wr_api* api, int32_t handle, uint32_t db);
int32_t wr_api_get_attenuator(wr_api* api, int32_t handle, uint32_t* out);
int32_t wr_api_set_preamp(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_get_preamp(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_set_preselectors(wr_api* api, int32_t handle, uint32_t low, uint32_t high);
int32_t wr_api_get_preselectors(wr_api* api, int32_t handle, uint32_t* low_out, uint32_t* high_out);
int32_t wr_api_set_dithering(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_get_dithering(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_set_mw_filter(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_get_mw_filter(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_set_noise_blanker(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_get_noise_blanker(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_set_inverted(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_get_inverted(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_set_external_reference(wr_api* api, int32_t handle, int32_t on);
int32_t wr_api_get_external_reference(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_has_external_reference(wr_api* api, int32_t handle, int32_t* out);
int32_t wr_api_set_callbacks(wr_api* api, int32_t handle, wr_callbacks* callbacks);
