// The entry points of the WiNRADiO API libraries as this plug-in calls them,
// by family: 0 (G31DDC, G33DDC, G35DDC), 1 (G39DDC, DDC1 calls with a channel)
// and 2 (G65DDC, G69DDC, DDC objects). A BOOL result is zero on failure.
// The vendor's device-information structures are read at byte offsets
// (wr_api.cpp), never through a struct.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t wr_vendor_bool;
typedef int32_t wr_vendor_handle;

// The vendor's DDC information record: I/Q sample sets per second, bandwidth
// in Hz, bits per I or Q value.
struct wr_ddc_type {
    uint32_t sample_rate;
    uint32_t bandwidth;
    uint32_t bits;
};

// Stream and playback callbacks; `user` is the user data given to SetCallbacks.
typedef void (*wr_vendor_stream_noch_fn)(const void* buffer, uint32_t count, uint32_t bits, uintptr_t user);
typedef void (*wr_vendor_stream_ch_fn)(uint32_t channel, const void* buffer, uint32_t count, uint32_t bits,
                                       uintptr_t user);
typedef wr_vendor_bool (*wr_vendor_playback_noch_fn)(void* buffer, uint32_t count, uint32_t bits, uintptr_t user);
typedef wr_vendor_bool (*wr_vendor_playback_ch_fn)(uint32_t channel, void* buffer, uint32_t count, uint32_t bits,
                                                   uintptr_t user);

// SetCallbacks takes eight pointer-sized entries; [1] is the DDC1 stream
// callback and [2] the DDC1 playback callback.
struct wr_vendor_callbacks {
    void* entries[8];
};

// Every family.
typedef wr_vendor_handle (*wr_OpenDevice_fn)(const char* serial);
typedef wr_vendor_bool (*wr_CloseDevice_fn)(wr_vendor_handle);
typedef wr_vendor_bool (*wr_SetPower_fn)(wr_vendor_handle, wr_vendor_bool on);
typedef wr_vendor_bool (*wr_GetPower_fn)(wr_vendor_handle, wr_vendor_bool* on);
typedef wr_vendor_bool (*wr_SetCallbacks_fn)(wr_vendor_handle, const wr_vendor_callbacks*, uintptr_t user);
typedef wr_vendor_bool (*wr_SetU32_fn)(wr_vendor_handle, uint32_t);
typedef wr_vendor_bool (*wr_GetU32_fn)(wr_vendor_handle, uint32_t*);
typedef wr_vendor_bool (*wr_SetSwitch_fn)(wr_vendor_handle, wr_vendor_bool on);
typedef wr_vendor_bool (*wr_GetSwitch_fn)(wr_vendor_handle, wr_vendor_bool* on);
typedef wr_vendor_bool (*wr_SetPreselectors_fn)(wr_vendor_handle, uint32_t low, uint32_t high);
typedef wr_vendor_bool (*wr_GetPreselectors_fn)(wr_vendor_handle, uint32_t* low, uint32_t* high);
typedef wr_vendor_bool (*wr_SetFrontEndFrequency_fn)(wr_vendor_handle, uint64_t hz);
typedef wr_vendor_bool (*wr_GetFrontEndFrequency_fn)(wr_vendor_handle, uint64_t* hz);
typedef wr_vendor_bool (*wr_GetDeviceInfo_fn)(wr_vendor_handle, void* info, uint32_t size);

// Family 0.
typedef int32_t (*wr_GetDeviceList0_fn)(void* list, int32_t bytes);
typedef wr_vendor_bool (*wr_IsDeviceConnected01_fn)(wr_vendor_handle);
typedef wr_vendor_bool (*wr_GetDDCInfo02_fn)(wr_vendor_handle, uint32_t index, wr_ddc_type* info);
typedef wr_vendor_bool (*wr_GetDDC1Count0_fn)(wr_vendor_handle, uint32_t* count);
typedef wr_vendor_bool (*wr_SetDDC10_fn)(wr_vendor_handle, uint32_t index);
typedef wr_vendor_bool (*wr_GetDDC10_fn)(wr_vendor_handle, uint32_t* index, wr_ddc_type* info);
typedef wr_vendor_bool (*wr_StartDDC10_fn)(wr_vendor_handle, uint32_t samples_per_buffer);
typedef wr_vendor_bool (*wr_StopDDC10_fn)(wr_vendor_handle);
typedef wr_vendor_bool (*wr_StartDDC1Playback0_fn)(wr_vendor_handle, uint32_t samples_per_buffer, uint32_t bits);
typedef wr_vendor_bool (*wr_SetDDC1Frequency0_fn)(wr_vendor_handle, uint32_t hz);
typedef wr_vendor_bool (*wr_GetDDC1Frequency0_fn)(wr_vendor_handle, uint32_t* hz);

// Family 1 (`channel`), and family 2 (`ddc`, a DDC made with CreateDDC1).
typedef wr_vendor_bool (*wr_GetDeviceList1_fn)(void* list, uint32_t bytes, uint32_t* count, uint32_t* entry_size);
typedef wr_vendor_bool (*wr_GetDDCInfo1_fn)(uint32_t index, wr_ddc_type* info);
typedef wr_vendor_bool (*wr_GetDDCCount12_fn)(wr_vendor_handle, uint32_t ddc, uint32_t* count);
typedef wr_vendor_bool (*wr_SetDDC12_fn)(wr_vendor_handle, uint32_t ddc, uint32_t index);
typedef wr_vendor_bool (*wr_GetDDC1_fn)(wr_vendor_handle, uint32_t channel, uint32_t* index);
typedef wr_vendor_bool (*wr_GetDDC2_fn)(wr_vendor_handle, uint32_t ddc, uint32_t* index, wr_ddc_type* info);
typedef wr_vendor_bool (*wr_StartDDC12_fn)(wr_vendor_handle, uint32_t ddc, uint32_t samples_per_buffer);
typedef wr_vendor_bool (*wr_StopDDC12_fn)(wr_vendor_handle, uint32_t ddc);
typedef wr_vendor_bool (*wr_StartDDC1Playback12_fn)(wr_vendor_handle, uint32_t ddc, uint32_t samples_per_buffer,
                                                    uint32_t bits);
typedef wr_vendor_bool (*wr_SetDDCFrequency12_fn)(wr_vendor_handle, uint32_t ddc, int32_t hz);
typedef wr_vendor_bool (*wr_GetDDCFrequency12_fn)(wr_vendor_handle, uint32_t ddc, int32_t* hz);

// Family 2.
typedef wr_vendor_bool (*wr_GetDeviceList2_fn)(void** list, uint32_t* count);
typedef void (*wr_FreeDeviceList2_fn)(void* list);
typedef wr_vendor_bool (*wr_IsDeviceConnected2_fn)(wr_vendor_handle, wr_vendor_bool* connected);
typedef wr_vendor_bool (*wr_CreateDDC1_fn)(wr_vendor_handle, uint32_t* ddc);
typedef wr_vendor_bool (*wr_DeleteDDC_fn)(wr_vendor_handle, uint32_t ddc);

}  // extern "C"
