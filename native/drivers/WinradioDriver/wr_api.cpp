#include "wr_api.h"

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const uint32_t wr_atten_3db[] = {0, 3, 6, 9, 12, 15, 18, 21};
const uint32_t wr_atten_g39[] = {0, 6, 12, 18};

const wr_model wr_models[] = {
    {0, "g33ddc", "libg33ddcapi.so", "WR-G33DDC", "Excalibur Pro", WR_FAMILY_DDC1, 0x177, "SetPreamplifier",
     "GetPreamplifier", 9000, 49995000, wr_atten_3db, 8, 0, 1},
    {1, "g35ddc", "libg35ddcapi.so", "WR-G35DDC", "Excalibur Ultra", WR_FAMILY_DDC1, 0x073, "SetPreamplifier",
     "GetPreamplifier", 1000, 45000000, wr_atten_3db, 8, 0, 1},
    {2, "g39ddc", "libg39ddcapi.so", "WR-G39DDC", "Excelsior", WR_FAMILY_DDC1_CHANNEL, 0x1F5, "SetPreamplifier",
     "GetPreamplifier", 9000, 3500000000ull, wr_atten_g39, 4, 1, 1},
    {3, "g65ddc", "libg65ddcapi.so", "WR-G65DDC", "Excalibur Sigma", WR_FAMILY_DDC_OBJECT, 0x173, "SetPreamplifier",
     "GetPreamplifier", 1000, 190000000, wr_atten_3db, 8, 0, 1},
    {4, "g69ddc", "libg69ddcapi.so", "WR-G69DDC", "Excelsior Ultra", WR_FAMILY_DDC_OBJECT, 0x1F9, "SetPreamplifier",
     "GetPreamplifier", 9000, 8000000000ull, wr_atten_3db, 8, 0, 1},
    {5, "g31ddc", "libg31ddcapi.so", "WR-G31DDC", "Excalibur", WR_FAMILY_DDC1, 0x134, nullptr, nullptr, 9000,
     49995000, wr_atten_3db, 8, 0, 3},
};
constexpr uint32_t kModelCount = sizeof wr_models / sizeof wr_models[0];

// The entry points a binding keeps; the family decides a slot's shape.
enum Entry {
    E_OpenDevice,
    E_CloseDevice,
    E_SetPower,
    E_GetPower,
    E_SetCallbacks,
    E_SetAttenuator,
    E_GetAttenuator,
    E_SetPreamp,
    E_GetPreamp,
    E_SetPreselectors,
    E_GetPreselectors,
    E_SetDithering,
    E_GetDithering,
    E_SetMWFilter,
    E_GetMWFilter,
    E_SetADCNoiseBlanker,
    E_GetADCNoiseBlanker,
    E_SetInverted,
    E_GetInverted,
    E_SetExternalReference,
    E_GetExternalReference,
    E_IsExternalReferenceSupported,
    E_SetFrontEndFrequency,
    E_GetFrontEndFrequency,
    E_GetDeviceList,
    E_FreeDeviceList,
    E_GetDeviceInfo,
    E_IsDeviceConnected,
    E_GetDDCInfo,
    E_GetDDCCount,
    E_SetDDC,
    E_GetDDC,
    E_StartDDC,
    E_StopDDC,
    E_StartDDC1Playback,
    E_SetDDCFrequency,
    E_GetDDCFrequency,
    E_CreateDDC1,
    E_DeleteDDC,
    E_COUNT
};

}  // namespace

struct wr_api {
    const wr_model* model;
    void* library;
    int64_t references;
    uint32_t caps;
    void* entry[E_COUNT];
};

namespace {

wr_api wr_apis[kModelCount];
std::once_flag wr_lib_once;
std::mutex* wr_lib_lock;
// The errno a failing vendor call of this thread gave, saved at once; 0 when
// the last call gave none.
thread_local int64_t wr_os_error = 0;

std::mutex& lib_lock()
{
    std::call_once(wr_lib_once, [] { wr_lib_lock = new std::mutex; });
    return *wr_lib_lock;
}

// The entry point of a vendor call about to be made. errno and the saved
// error are cleared first, so that after the call they tell of it alone.
template <typename F>
F fn(const wr_api* api, Entry e)
{
    errno = 0;
    wr_os_error = 0;
    return reinterpret_cast<F>(api->entry[e]);
}

// Right after a vendor call that failed.
void note_os_error() { wr_os_error = errno; }

int32_t refused()
{
    note_os_error();
    return WR_ERR_REFUSED;
}
int32_t check(wr_vendor_bool ok) { return ok ? WR_OK : refused(); }

// The vendor's device-information structure: its size and field offsets per
// model (fields without an offset stay zero).
struct InfoLayout {
    uint32_t size;
    uint32_t serial, interface, channels;
    int32_t fe_min, fe_max, window, step, direct_max;
    bool fe_min_wide;
};
const InfoLayout kLayouts[kModelCount] = {
    {91, 65, 64, 83, -1, -1, -1, -1, -1, false},     {91, 65, 64, 83, -1, -1, -1, -1, -1, false},
    {119, 65, 64, 79, 83, 91, 111, 107, -1, true},   {321, 257, 256, 291, -1, -1, -1, -1, -1, false},
    {329, 257, 256, 299, 279, 283, 295, 291, 275, false}, {91, 65, 64, 83, -1, -1, -1, -1, -1, false},
};

template <typename T>
T field(const uint8_t* entry, uint32_t bytes, int64_t at)
{
    T v{};
    if (at >= 0 && static_cast<uint64_t>(at) + sizeof v <= bytes)
        std::memcpy(&v, entry + at, sizeof v);
    return v;
}

// One vendor entry of `bytes` bytes into `out`; a field that the entry is too
// short for stays zero.
void convert_info(uint32_t id, const uint8_t* entry, uint32_t bytes, wr_device_info* out)
{
    std::memset(out, 0, sizeof *out);
    const InfoLayout& l = kLayouts[id];
    if (l.serial + 9 <= bytes)
        std::memcpy(out->serial, entry + l.serial, 9);
    out->interface = field<uint8_t>(entry, bytes, l.interface);
    out->channels = field<uint32_t>(entry, bytes, l.channels);
    out->front_end_min = l.fe_min_wide ? field<uint64_t>(entry, bytes, l.fe_min) : field<uint32_t>(entry, bytes, l.fe_min);
    out->front_end_max = field<uint64_t>(entry, bytes, l.fe_max);
    out->front_end_window = field<uint32_t>(entry, bytes, l.window);
    out->front_end_step = field<uint32_t>(entry, bytes, l.step);
    out->direct_max = field<uint32_t>(entry, bytes, l.direct_max);
}

bool in_table(const wr_api* api) { return api->model && api->model->id < kModelCount; }

uint32_t step_index(const wr_model* m, uint32_t db)
{
    uint32_t index = 0;
    for (uint32_t i = 0; i < m->atten_step_count; ++i)
        if (m->atten_steps[i] <= db)
            index = i;
    return index;
}

int32_t set_switch(wr_api* api, Entry e, int32_t handle, int32_t on)
{
    if (!api->entry[e])
        return WR_ERR_NO_CONTROL;
    return check(fn<wr_SetSwitch_fn>(api, e)(handle, on ? 1 : 0));
}

int32_t get_switch(wr_api* api, Entry e, int32_t handle, int32_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    if (!api->entry[e])
        return WR_ERR_NO_CONTROL;
    wr_vendor_bool state = 0;
    if (!fn<wr_GetSwitch_fn>(api, e)(handle, &state))
        return refused();
    *out = state != 0;
    return WR_OK;
}

void stream_to(uintptr_t user, const void* buffer, uint32_t count, uint32_t bits)
{
    const auto* record = reinterpret_cast<const wr_callbacks*>(user);
    if (record && record->stream)
        record->stream(buffer, count, bits, record->user);
}

wr_vendor_bool playback_from(uintptr_t user, void* buffer, uint32_t count, uint32_t bits)
{
    const auto* record = reinterpret_cast<const wr_callbacks*>(user);
    if (record && record->playback)
        return record->playback(buffer, count, bits, record->user) ? 1 : 0;
    std::memset(buffer, 0, static_cast<size_t>(count) * (bits / 8) * 2);
    return 1;
}

void wr_stream_noch(const void* buffer, uint32_t count, uint32_t bits, uintptr_t user)
{
    stream_to(user, buffer, count, bits);
}
void wr_stream_ch(uint32_t, const void* buffer, uint32_t count, uint32_t bits, uintptr_t user)
{
    stream_to(user, buffer, count, bits);
}
wr_vendor_bool wr_playback_noch(void* buffer, uint32_t count, uint32_t bits, uintptr_t user)
{
    return playback_from(user, buffer, count, bits);
}
wr_vendor_bool wr_playback_ch(uint32_t, void* buffer, uint32_t count, uint32_t bits, uintptr_t user)
{
    return playback_from(user, buffer, count, bits);
}

}  // namespace

const wr_model* wr_model_by_id(uint32_t id) { return id < kModelCount ? &wr_models[id] : nullptr; }

const wr_model* wr_model_by_key(const char* key)
{
    if (!key)
        return nullptr;
    for (const auto& m : wr_models)
        if (strcasecmp(key, m.key) == 0)
            return &m;
    return nullptr;
}

uint32_t wr_model_count() { return kModelCount; }

uint32_t wr_model_nearest_attenuation(const wr_model* model, uint32_t db)
{
    if (!model || model->atten_step_count == 0)
        return 0;
    return model->atten_steps[step_index(model, db)];
}

int32_t wr_api_acquire(const wr_model* model, wr_api** out)
{
    if (!model || !out)
        return WR_ERR_INVALID;
    *out = nullptr;
    if (model->id >= kModelCount)
        return WR_ERR_INVALID;
    std::lock_guard<std::mutex> lock(lib_lock());
    wr_api& api = wr_apis[model->id];
    if (api.library) {
        ++api.references;
        *out = &api;
        return WR_OK;
    }
    std::memset(&api, 0, sizeof api);
    api.model = model;
    void* library = dlopen(model->api_library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        api.model = nullptr;
        return WR_ERR_NO_LIBRARY;
    }
    api.caps = model->caps;
    bool missing = false;
    auto bind = [&](Entry e, const char* name) { return api.entry[e] = dlsym(library, name); };
    auto require = [&](Entry e, const char* name) { missing = !bind(e, name) || missing; };
    auto pair = [&](uint32_t flag, Entry set, const char* set_name, Entry get, const char* get_name) {
        if (!(api.caps & flag))
            return;
        // Both are looked up: the one found stays bound even when its pair is not.
        const bool has_set = bind(set, set_name) != nullptr;
        const bool has_get = bind(get, get_name) != nullptr;
        if (!has_set || !has_get)
            api.caps &= ~flag;
    };
    require(E_OpenDevice, "OpenDevice");
    require(E_CloseDevice, "CloseDevice");
    require(E_SetPower, "SetPower");
    require(E_GetPower, "GetPower");
    require(E_SetCallbacks, "SetCallbacks");
    require(E_SetAttenuator, "SetAttenuator");
    require(E_GetAttenuator, "GetAttenuator");
    if (model->preamp_set_entry && model->preamp_get_entry)
        pair(WR_CAP_PREAMP, E_SetPreamp, model->preamp_set_entry, E_GetPreamp, model->preamp_get_entry);
    else
        api.caps &= ~WR_CAP_PREAMP;
    pair(WR_CAP_DITHER, E_SetDithering, "SetDithering", E_GetDithering, "GetDithering");
    pair(WR_CAP_MW_FILTER, E_SetMWFilter, "SetMWFilter", E_GetMWFilter, "GetMWFilter");
    pair(WR_CAP_NOISE_BLANKER, E_SetADCNoiseBlanker, "SetADCNoiseBlanker", E_GetADCNoiseBlanker, "GetADCNoiseBlanker");
    pair(WR_CAP_INVERTED, E_SetInverted, "SetInverted", E_GetInverted, "GetInverted");
    pair(WR_CAP_EXTERNAL_REFERENCE, E_SetExternalReference, "SetExternalReference", E_GetExternalReference,
         "GetExternalReference");
    pair(WR_CAP_PRESELECTORS, E_SetPreselectors, "SetPreselectors", E_GetPreselectors, "GetPreselectors");
    if ((api.caps & WR_CAP_LED) && !(dlsym(library, "SetLED") && dlsym(library, "GetLED")))
        api.caps &= ~WR_CAP_LED;
    if (model->caps & WR_CAP_FRONT_END) {
        require(E_SetFrontEndFrequency, "SetFrontEndFrequency");
        require(E_GetFrontEndFrequency, "GetFrontEndFrequency");
    }
    bind(E_IsExternalReferenceSupported, "IsExternalReferenceSupported");
    require(E_GetDeviceList, "GetDeviceList");
    require(E_GetDeviceInfo, "GetDeviceInfo");
    require(E_IsDeviceConnected, "IsDeviceConnected");
    require(E_GetDDCInfo, "GetDDCInfo");
    require(E_StartDDC1Playback, "StartDDC1Playback");
    if (model->api_family == WR_FAMILY_DDC_OBJECT) {
        require(E_FreeDeviceList, "FreeDeviceList");
        require(E_GetDDCCount, "GetDDCCount");
        require(E_SetDDC, "SetDDC");
        require(E_GetDDC, "GetDDC");
        require(E_StartDDC, "StartDDC");
        require(E_StopDDC, "StopDDC");
        require(E_SetDDCFrequency, "SetDDCFrequency");
        require(E_GetDDCFrequency, "GetDDCFrequency");
        require(E_CreateDDC1, "CreateDDC1");
        require(E_DeleteDDC, "DeleteDDC");
    } else {
        require(E_GetDDCCount, "GetDDC1Count");
        require(E_SetDDC, "SetDDC1");
        require(E_GetDDC, "GetDDC1");
        require(E_StartDDC, "StartDDC1");
        require(E_StopDDC, "StopDDC1");
        require(E_SetDDCFrequency, "SetDDC1Frequency");
        require(E_GetDDCFrequency, "GetDDC1Frequency");
    }
    if (model->api_family > WR_FAMILY_DDC_OBJECT || missing) {
        dlclose(library);
        std::memset(&api, 0, sizeof api);
        return model->api_family > WR_FAMILY_DDC_OBJECT ? WR_ERR_INVALID : WR_ERR_NO_LIBRARY;
    }
    api.library = library;
    api.references = 1;
    *out = &api;
    return WR_OK;
}

void wr_api_release(wr_api* api)
{
    if (!api)
        return;
    std::lock_guard<std::mutex> lock(lib_lock());
    if (api->library && api->references > 0)
        --api->references;
}

const wr_model* wr_api_model(const wr_api* api) { return api ? api->model : nullptr; }
uint32_t wr_api_caps(const wr_api* api) { return api ? api->caps : 0; }
int64_t wr_api_last_os_error() { return wr_os_error; }
void wr_api_set_last_os_error(int64_t error) { wr_os_error = error; }

int32_t wr_api_open(wr_api* api, const char* serial)
{
    const char* pointer = serial;
    if (!serial || !*serial)
        pointer = reinterpret_cast<const char*>(~uintptr_t(0));
    else if (strcasecmp(serial, "demo") == 0)
        pointer = nullptr;
    const int32_t handle = fn<wr_OpenDevice_fn>(api, E_OpenDevice)(pointer);
    if (handle < 0)
        note_os_error();
    return handle;
}

void wr_api_close(wr_api* api, int32_t handle)
{
    if (handle >= 0)
        fn<wr_CloseDevice_fn>(api, E_CloseDevice)(handle);
}

int32_t wr_api_set_power(wr_api* api, int32_t handle, int32_t on)
{
    return check(fn<wr_SetPower_fn>(api, E_SetPower)(handle, on ? 1 : 0));
}

int32_t wr_api_is_connected(wr_api* api, int32_t handle, int32_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    if (api->model->api_family == WR_FAMILY_DDC_OBJECT) {
        wr_vendor_bool state = 0;
        if (!fn<wr_IsDeviceConnected2_fn>(api, E_IsDeviceConnected)(handle, &state))
            return refused();
        *out = state != 0;
        return WR_OK;
    }
    *out = fn<wr_IsDeviceConnected01_fn>(api, E_IsDeviceConnected)(handle) != 0;
    return WR_OK;
}

int32_t wr_api_device_info(wr_api* api, int32_t handle, wr_device_info* out)
{
    if (!in_table(api) || !out)
        return WR_ERR_INVALID;
    uint8_t scratch[512] = {};
    const uint32_t size = kLayouts[api->model->id].size;
    std::memset(out, 0, sizeof *out);
    if (!fn<wr_GetDeviceInfo_fn>(api, E_GetDeviceInfo)(handle, scratch, size))
        return refused();
    convert_info(api->model->id, scratch, size, out);
    return WR_OK;
}

int32_t wr_api_enumerate(wr_api* api, wr_device_info* records, uint32_t capacity, uint32_t* total)
{
    if (total)
        *total = 0;
    if (!in_table(api))
        return WR_ERR_INVALID;
    if (!records && capacity > 0)
        return WR_ERR_INVALID;
    const uint32_t id = api->model->id;
    uint64_t size = kLayouts[id].size;
    auto convert_all = [&](const uint8_t* list, uint64_t count) {
        for (uint64_t i = 0; i < count && i < capacity; ++i)
            convert_info(id, list + i * size, static_cast<uint32_t>(size), &records[i]);
    };
    if (api->model->api_family == WR_FAMILY_DDC_OBJECT) {
        void* list = nullptr;
        uint32_t count = 0;
        if (!fn<wr_GetDeviceList2_fn>(api, E_GetDeviceList)(&list, &count))
            return refused();
        if (!list)
            return WR_OK;
        if (total)
            *total = count;
        convert_all(static_cast<const uint8_t*>(list), count);
        fn<wr_FreeDeviceList2_fn>(api, E_FreeDeviceList)(list);
        return WR_OK;
    }
    uint64_t count = 0;
    if (api->model->api_family == WR_FAMILY_DDC1_CHANNEL) {
        uint32_t n = 0, entry = 0;
        if (!fn<wr_GetDeviceList1_fn>(api, E_GetDeviceList)(nullptr, 0, &n, &entry))
            return refused();
        if (entry)
            size = entry;
        count = n;
    } else {
        const int32_t n = fn<wr_GetDeviceList0_fn>(api, E_GetDeviceList)(nullptr, 0);
        if (n < 0)
            return refused();
        count = static_cast<uint64_t>(n);
    }
    if (count == 0)
        return WR_OK;
    const uint64_t bytes = count * size;
    if (bytes > 0xFFFFFFFFull || (api->model->api_family == WR_FAMILY_DDC1 && bytes > 0x7FFFFFFFull))
        return WR_ERR_NO_MEMORY;
    auto* list = static_cast<uint8_t*>(std::calloc(count, size));
    if (!list)
        return WR_ERR_NO_MEMORY;
    uint64_t listed = 0;
    if (api->model->api_family == WR_FAMILY_DDC1_CHANNEL) {
        uint32_t n = 0, entry = 0;
        if (!fn<wr_GetDeviceList1_fn>(api, E_GetDeviceList)(list, static_cast<uint32_t>(bytes), &n, &entry)) {
            note_os_error();
            std::free(list);
            return WR_ERR_REFUSED;
        }
        listed = n;
    } else {
        const int32_t n = fn<wr_GetDeviceList0_fn>(api, E_GetDeviceList)(list, static_cast<int32_t>(bytes));
        if (n < 0) {
            note_os_error();
            std::free(list);
            return WR_ERR_REFUSED;
        }
        listed = static_cast<uint64_t>(n);
    }
    if (total)
        *total = static_cast<uint32_t>(listed);
    convert_all(list, listed < count ? listed : count);
    std::free(list);
    return WR_OK;
}

int32_t wr_api_ddc_create(wr_api* api, int32_t handle, uint32_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    if (api->model->api_family != WR_FAMILY_DDC_OBJECT) {
        *out = 0;
        return WR_OK;
    }
    uint32_t id = 0;
    if (!fn<wr_CreateDDC1_fn>(api, E_CreateDDC1)(handle, &id))
        return refused();
    *out = id;
    return WR_OK;
}

int32_t wr_api_ddc_delete(wr_api* api, int32_t handle, uint32_t ddc)
{
    if (api->model->api_family != WR_FAMILY_DDC_OBJECT)
        return WR_OK;
    return check(fn<wr_DeleteDDC_fn>(api, E_DeleteDDC)(handle, ddc));
}

int32_t wr_api_ddc_count(wr_api* api, int32_t handle, uint32_t ddc, uint32_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    uint32_t count = 0;
    const wr_vendor_bool ok = api->model->api_family == WR_FAMILY_DDC1
                                  ? fn<wr_GetDDC1Count0_fn>(api, E_GetDDCCount)(handle, &count)
                                  : fn<wr_GetDDCCount12_fn>(api, E_GetDDCCount)(handle, ddc, &count);
    if (!ok)
        return refused();
    *out = count;
    return WR_OK;
}

int32_t wr_api_ddc_info(wr_api* api, int32_t handle, uint32_t index, wr_ddc_type* out)
{
    if (!out)
        return WR_ERR_INVALID;
    wr_ddc_type info{};
    const wr_vendor_bool ok = api->model->api_family == WR_FAMILY_DDC1_CHANNEL
                                  ? fn<wr_GetDDCInfo1_fn>(api, E_GetDDCInfo)(index, &info)
                                  : fn<wr_GetDDCInfo02_fn>(api, E_GetDDCInfo)(handle, index, &info);
    if (!ok)
        return refused();
    *out = info;
    return WR_OK;
}

int32_t wr_api_ddc_select(wr_api* api, int32_t handle, uint32_t ddc, uint32_t index)
{
    return check(api->model->api_family == WR_FAMILY_DDC1 ? fn<wr_SetDDC10_fn>(api, E_SetDDC)(handle, index)
                                                            : fn<wr_SetDDC12_fn>(api, E_SetDDC)(handle, ddc, index));
}

int32_t wr_api_ddc_selected(wr_api* api, int32_t handle, uint32_t ddc, uint32_t* index_out, wr_ddc_type* info_out)
{
    if (!index_out || !info_out)
        return WR_ERR_INVALID;
    uint32_t index = 0;
    wr_ddc_type info{};
    wr_vendor_bool ok = 0;
    switch (api->model->api_family) {
    case WR_FAMILY_DDC1: ok = fn<wr_GetDDC10_fn>(api, E_GetDDC)(handle, &index, &info); break;
    case WR_FAMILY_DDC1_CHANNEL:
        ok = fn<wr_GetDDC1_fn>(api, E_GetDDC)(handle, ddc, &index) &&
             fn<wr_GetDDCInfo1_fn>(api, E_GetDDCInfo)(index, &info);
        break;
    default: ok = fn<wr_GetDDC2_fn>(api, E_GetDDC)(handle, ddc, &index, &info); break;
    }
    if (!ok)
        return refused();
    *index_out = index;
    *info_out = info;
    return WR_OK;
}

int32_t wr_api_ddc_start(wr_api* api, int32_t handle, uint32_t ddc, uint32_t samples_per_buffer)
{
    return check(api->model->api_family == WR_FAMILY_DDC1
                     ? fn<wr_StartDDC10_fn>(api, E_StartDDC)(handle, samples_per_buffer)
                     : fn<wr_StartDDC12_fn>(api, E_StartDDC)(handle, ddc, samples_per_buffer));
}

int32_t wr_api_ddc_stop(wr_api* api, int32_t handle, uint32_t ddc)
{
    return check(api->model->api_family == WR_FAMILY_DDC1 ? fn<wr_StopDDC10_fn>(api, E_StopDDC)(handle)
                                                            : fn<wr_StopDDC12_fn>(api, E_StopDDC)(handle, ddc));
}

int32_t wr_api_ddc_start_playback(wr_api* api, int32_t handle, uint32_t ddc, uint32_t samples_per_buffer)
{
    return check(api->model->api_family == WR_FAMILY_DDC1
                     ? fn<wr_StartDDC1Playback0_fn>(api, E_StartDDC1Playback)(handle, samples_per_buffer, 0)
                     : fn<wr_StartDDC1Playback12_fn>(api, E_StartDDC1Playback)(handle, ddc, samples_per_buffer, 0));
}

int32_t wr_api_set_ddc_frequency(wr_api* api, int32_t handle, uint32_t ddc, int64_t hz)
{
    if (api->model->api_family == WR_FAMILY_DDC1) {
        if (hz < 0 || hz > 4294967295ll)
            return WR_ERR_INVALID;
        return check(fn<wr_SetDDC1Frequency0_fn>(api, E_SetDDCFrequency)(handle, static_cast<uint32_t>(hz)));
    }
    if (hz < -2147483648ll || hz > 2147483647ll)
        return WR_ERR_INVALID;
    return check(fn<wr_SetDDCFrequency12_fn>(api, E_SetDDCFrequency)(handle, ddc, static_cast<int32_t>(hz)));
}

int32_t wr_api_get_ddc_frequency(wr_api* api, int32_t handle, uint32_t ddc, int64_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    if (api->model->api_family == WR_FAMILY_DDC1) {
        uint32_t hz = 0;
        if (!fn<wr_GetDDC1Frequency0_fn>(api, E_GetDDCFrequency)(handle, &hz))
            return refused();
        *out = hz;
        return WR_OK;
    }
    int32_t hz = 0;
    if (!fn<wr_GetDDCFrequency12_fn>(api, E_GetDDCFrequency)(handle, ddc, &hz))
        return refused();
    *out = hz;
    return WR_OK;
}

int32_t wr_api_set_front_end_frequency(wr_api* api, int32_t handle, uint64_t hz)
{
    if (!api->entry[E_SetFrontEndFrequency])
        return WR_ERR_NO_CONTROL;
    return check(fn<wr_SetFrontEndFrequency_fn>(api, E_SetFrontEndFrequency)(handle, hz));
}

int32_t wr_api_get_front_end_frequency(wr_api* api, int32_t handle, uint64_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    if (!api->entry[E_GetFrontEndFrequency])
        return WR_ERR_NO_CONTROL;
    uint64_t hz = 0;
    if (!fn<wr_GetFrontEndFrequency_fn>(api, E_GetFrontEndFrequency)(handle, &hz))
        return refused();
    *out = hz;
    return WR_OK;
}

int32_t wr_api_set_attenuator(wr_api* api, int32_t handle, uint32_t db)
{
    const wr_model* m = api->model;
    const uint32_t index = step_index(m, db);
    const uint32_t value = m->atten_by_index ? index : (m->atten_step_count ? m->atten_steps[index] : 0);
    return check(fn<wr_SetU32_fn>(api, E_SetAttenuator)(handle, value));
}

int32_t wr_api_get_attenuator(wr_api* api, int32_t handle, uint32_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    uint32_t reading = 0;
    if (!fn<wr_GetU32_fn>(api, E_GetAttenuator)(handle, &reading))
        return refused();
    const wr_model* m = api->model;
    if (m->atten_by_index) {
        if (reading >= m->atten_step_count)
            return WR_ERR_REFUSED;
        *out = m->atten_steps[reading];
        return WR_OK;
    }
    if (m->atten_read_divisor > 1)
        reading /= m->atten_read_divisor;
    *out = wr_model_nearest_attenuation(m, reading);
    return WR_OK;
}

int32_t wr_api_set_preamp(wr_api* api, int32_t handle, int32_t on) { return set_switch(api, E_SetPreamp, handle, on); }
int32_t wr_api_get_preamp(wr_api* api, int32_t handle, int32_t* out) { return get_switch(api, E_GetPreamp, handle, out); }

int32_t wr_api_set_preselectors(wr_api* api, int32_t handle, uint32_t low, uint32_t high)
{
    if (!api->entry[E_SetPreselectors])
        return WR_ERR_NO_CONTROL;
    if (high < low)
        return WR_ERR_INVALID;
    return check(fn<wr_SetPreselectors_fn>(api, E_SetPreselectors)(handle, low, high));
}

int32_t wr_api_get_preselectors(wr_api* api, int32_t handle, uint32_t* low_out, uint32_t* high_out)
{
    if (!low_out || !high_out)
        return WR_ERR_INVALID;
    if (!api->entry[E_GetPreselectors])
        return WR_ERR_NO_CONTROL;
    uint32_t low = 0, high = 0;
    if (!fn<wr_GetPreselectors_fn>(api, E_GetPreselectors)(handle, &low, &high))
        return refused();
    *low_out = low;
    *high_out = high;
    return WR_OK;
}

int32_t wr_api_set_dithering(wr_api* api, int32_t handle, int32_t on) { return set_switch(api, E_SetDithering, handle, on); }
int32_t wr_api_get_dithering(wr_api* api, int32_t handle, int32_t* out)
{
    return get_switch(api, E_GetDithering, handle, out);
}
int32_t wr_api_set_mw_filter(wr_api* api, int32_t handle, int32_t on) { return set_switch(api, E_SetMWFilter, handle, on); }
int32_t wr_api_get_mw_filter(wr_api* api, int32_t handle, int32_t* out) { return get_switch(api, E_GetMWFilter, handle, out); }
int32_t wr_api_set_noise_blanker(wr_api* api, int32_t handle, int32_t on)
{
    return set_switch(api, E_SetADCNoiseBlanker, handle, on);
}
int32_t wr_api_get_noise_blanker(wr_api* api, int32_t handle, int32_t* out)
{
    return get_switch(api, E_GetADCNoiseBlanker, handle, out);
}
int32_t wr_api_set_inverted(wr_api* api, int32_t handle, int32_t on) { return set_switch(api, E_SetInverted, handle, on); }
int32_t wr_api_get_inverted(wr_api* api, int32_t handle, int32_t* out) { return get_switch(api, E_GetInverted, handle, out); }
int32_t wr_api_set_external_reference(wr_api* api, int32_t handle, int32_t on)
{
    return set_switch(api, E_SetExternalReference, handle, on);
}
int32_t wr_api_get_external_reference(wr_api* api, int32_t handle, int32_t* out)
{
    return get_switch(api, E_GetExternalReference, handle, out);
}

int32_t wr_api_has_external_reference(wr_api* api, int32_t handle, int32_t* out)
{
    if (!out)
        return WR_ERR_INVALID;
    if (!api->entry[E_IsExternalReferenceSupported]) {
        *out = api->entry[E_SetExternalReference] != nullptr;
        return WR_OK;
    }
    return get_switch(api, E_IsExternalReferenceSupported, handle, out);
}

int32_t wr_api_set_callbacks(wr_api* api, int32_t handle, wr_callbacks* callbacks)
{
    wr_vendor_callbacks table{};
    if (callbacks) {
        const bool channel = api->model->api_family != WR_FAMILY_DDC1;
        table.entries[1] = channel ? reinterpret_cast<void*>(&wr_stream_ch) : reinterpret_cast<void*>(&wr_stream_noch);
        table.entries[2] =
            channel ? reinterpret_cast<void*>(&wr_playback_ch) : reinterpret_cast<void*>(&wr_playback_noch);
    }
    return check(fn<wr_SetCallbacks_fn>(api, E_SetCallbacks)(handle, &table, reinterpret_cast<uintptr_t>(callbacks)));
}
