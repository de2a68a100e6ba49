// The twelve D3XX calls from FTDI's library, loaded by file name on Windows:
// FTD3XXWU.dll first, then FTD3XX.dll, each by the system's search and then
// beside this plug-in.
#include "rsr200_d3xx.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Both libraries are loaded once, and the choice between their function tables is made separately.
// rsr200_d3xx() runs load_all() through a one-time guard, then asks each complete table for its
// device count and settles for good on the first that reports a device. Until that happens every
// call asks again, so a receiver plugged in later can still decide which library is used.
const char* const kLibraries[2] = {"FTD3XXWU.dll", "FTD3XX.dll"};
// The order is binding: load_all() copies the addresses as one block, so the k-th name here must
// be the k-th member of rsr200_d3xx_api.
const char* const kEntryPoints[12] = {
    "FT_CreateDeviceInfoList", "FT_GetDeviceInfoList", "FT_Create",          "FT_Close",
    "FT_InitializeOverlapped", "FT_ReleaseOverlapped", "FT_SetStreamPipe",   "FT_ClearStreamPipe",
    "FT_AbortPipe",            "FT_ReadPipeEx",        "FT_WritePipe",       "FT_GetOverlappedResult"};

struct Slot {
    rsr200_d3xx_api api{};
    bool complete = false;
};

Slot g_slots[2];
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
char g_error[256] = "";
std::mutex g_choice_lock;
const rsr200_d3xx_api* g_chosen = nullptr;
char g_chosen_name[32] = "";
bool g_final = false;

HMODULE load_library(const char* name)
{
    if (HMODULE m = LoadLibraryA(name))
        return m;
    // The address of this very function identifies the plug-in's own module; the reference count
    // stays unchanged, so there is no handle to give back.
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&load_library), &self))
        return nullptr;
    char path[260];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    // A path that does not fit comes back cut to the buffer size, 260, and is refused here.
    if (n == 0 || n >= 259)
        return nullptr;
    char* slash = std::strrchr(path, '\\');
    if (!slash)
        return nullptr;
    slash[1] = '\0';
    if (std::strlen(path) + std::strlen(name) + 1 > sizeof path)
        return nullptr;
    std::strcat(path, name);
    return LoadLibraryA(path);
}

BOOL CALLBACK load_all(PINIT_ONCE, PVOID, PVOID*)
{
    std::snprintf(g_error, sizeof g_error, "no D3XX library found (tried %s and %s)", kLibraries[0], kLibraries[1]);
    for (int i = 0; i < 2; ++i) {
        HMODULE m = load_library(kLibraries[i]);
        if (!m)
            continue;
        FARPROC procs[12];
        bool complete = true;
        for (int k = 0; k < 12; ++k) {
            procs[k] = GetProcAddress(m, kEntryPoints[k]);
            complete = complete && procs[k];
        }
        if (!complete) {
            std::snprintf(g_error, sizeof g_error, "%s is missing D3XX entry points", kLibraries[i]);
            // An incomplete library is unloaded, so no pointer into it may stay in the slot.
            g_slots[i] = Slot{};
            FreeLibrary(m);
            continue;
        }
        static_assert(sizeof(rsr200_d3xx_api) == sizeof procs, "twelve entry points");
        std::memcpy(&g_slots[i].api, procs, sizeof procs);
        g_slots[i].complete = true;
    }
    if (g_slots[0].complete || g_slots[1].complete)
        g_error[0] = '\0';
    // Success is reported even when nothing loaded, which marks the guard as done: the libraries
    // are not tried again in this process.
    return TRUE;
}

}  // namespace

const rsr200_d3xx_api* rsr200_d3xx()
{
    std::lock_guard<std::mutex> lock(g_choice_lock);
    if (g_final)
        return g_chosen;
    InitOnceExecuteOnce(&g_once, load_all, nullptr, nullptr);
    int first = -1;
    for (int i = 0; i < 2; ++i) {
        if (!g_slots[i].complete)
            continue;
        if (first < 0)
            first = i;
        uint32_t count = 0;
        if (g_slots[i].api.FT_CreateDeviceInfoList(&count) == 0 && count >= 1) {
            g_chosen = &g_slots[i].api;
            std::snprintf(g_chosen_name, sizeof g_chosen_name, "%s", kLibraries[i]);
            g_final = true;
            return g_chosen;
        }
    }
    if (first < 0)
        return nullptr;
    // No library sees a device: the first complete one serves for now, and g_final stays false.
    g_chosen = &g_slots[first].api;
    std::snprintf(g_chosen_name, sizeof g_chosen_name, "%s", kLibraries[first]);
    return g_chosen;
}

const char* rsr200_d3xx_library()
{
    std::lock_guard<std::mutex> lock(g_choice_lock);
    return g_chosen_name;
}

const char* rsr200_d3xx_error() { return g_error; }
