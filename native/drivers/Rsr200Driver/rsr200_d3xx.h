// The RSR200's FT601 bridge as one table of D3XX-named calls: FTDI's library
// on Windows, the plug-in's own libusb implementation elsewhere.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// The calling convention is part of each pointer type in the table, so a function stored there, a
// test's scripted one included, has to be declared with this macro.
#define RSR200_D3XX_CALL WINAPI
#else
#define RSR200_D3XX_CALL
#endif

using FT_STATUS = uint32_t;
using FT_HANDLE = void*;

#ifdef _WIN32
using rsr200_overlapped = OVERLAPPED;
// The library fills these nodes, so field order, types and array sizes are a binary layout that
// can't change on this side alone. Description holds 32 bytes here and 64 in the other branch.
struct rsr200_device_list_node {
    ULONG Flags;
    ULONG Type;
    ULONG ID;
    DWORD LocId;
    char SerialNumber[16];
    char Description[32];
    FT_HANDLE ftHandle;
};
constexpr FT_STATUS RSR200_FT_IO_PENDING = 24;
constexpr uint32_t RSR200_OPEN_FLAGS = 16;  // open by index
#else
#include <pthread.h>
struct ft_handle;
// State of one transfer, shared by the submitting thread and the event thread. The mutex guards
// done, pending, transferred, success and pipe. The struct must stay at one address from
// initialize to release, because the handle's list and the libusb callback both point to it.
struct ft_overlapped {
    struct libusb_transfer* transfer;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int done;
    // Not the inverse of done: both are 0 after initialization and after a refused submission.
    int pending;
    int transferred;
    int success;
    uint8_t pipe;
    // Link in the owner's list, guarded by the handle's mutex and not by the one above.
    ft_overlapped* next;
    ft_handle* owner;
};
using rsr200_overlapped = ft_overlapped;
struct ft_device_list_node {
    char SerialNumber[16];
    char Description[64];
    uint32_t Flags;
};
using rsr200_device_list_node = ft_device_list_node;
// An accepted submission returns FT_PENDING_, while polling a transfer that has not finished
// returns FT_INCOMPLETE_.
enum : FT_STATUS { FT_OK_ = 0, FT_PENDING_ = 1, FT_INCOMPLETE_ = 2, FT_FAILED_ = 3 };
constexpr FT_STATUS RSR200_FT_IO_PENDING = FT_PENDING_;
constexpr uint32_t RSR200_OPEN_FLAGS = 0;
#endif

// The libusb build fills this by position, so the member order matters. Initialize and release
// share one signature, as do read and write, and swapping such a pair would still compile.
struct rsr200_d3xx_api {
    FT_STATUS(RSR200_D3XX_CALL* FT_CreateDeviceInfoList)(uint32_t* count);
    FT_STATUS(RSR200_D3XX_CALL* FT_GetDeviceInfoList)(rsr200_device_list_node* nodes, uint32_t* count);
    FT_STATUS(RSR200_D3XX_CALL* FT_Create)(void* identifier, uint32_t flags, FT_HANDLE* handle);
    FT_STATUS(RSR200_D3XX_CALL* FT_Close)(FT_HANDLE handle);
    FT_STATUS(RSR200_D3XX_CALL* FT_InitializeOverlapped)(FT_HANDLE handle, rsr200_overlapped* overlapped);
    FT_STATUS(RSR200_D3XX_CALL* FT_ReleaseOverlapped)(FT_HANDLE handle, rsr200_overlapped* overlapped);
    FT_STATUS(RSR200_D3XX_CALL* FT_SetStreamPipe)(FT_HANDLE handle, bool all_write, bool all_read, uint8_t pipe,
                                                  uint32_t stream_size);
    FT_STATUS(RSR200_D3XX_CALL* FT_ClearStreamPipe)(FT_HANDLE handle, bool all_write, bool all_read, uint8_t pipe);
    FT_STATUS(RSR200_D3XX_CALL* FT_AbortPipe)(FT_HANDLE handle, uint8_t pipe);
    FT_STATUS(RSR200_D3XX_CALL* FT_ReadPipeEx)(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                               uint32_t* transferred, rsr200_overlapped* overlapped);
    FT_STATUS(RSR200_D3XX_CALL* FT_WritePipe)(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                              uint32_t* transferred, rsr200_overlapped* overlapped);
    FT_STATUS(RSR200_D3XX_CALL* FT_GetOverlappedResult)(FT_HANDLE handle, rsr200_overlapped* overlapped,
                                                        uint32_t* transferred, bool wait);
};

const rsr200_d3xx_api* rsr200_d3xx();
const char* rsr200_d3xx_library();
const char* rsr200_d3xx_error();
