#include "wr_core_record.h"

#include <new>
#include <system_error>

namespace {

constexpr uint64_t kDefaultRingRequest = 16777216;

void wr_control_thread(wr_core* core)
{
    std::unique_lock<std::mutex> lock(core->control_lock);
    for (;;) {
        if (core->request.busy) {
            const wr_request r = core->request;
            lock.unlock();
            wr_api_set_last_os_error(0);
            const int32_t result = r.thunk(core, r.first, r.second);
            const int64_t os_error = wr_api_last_os_error();
            lock.lock();
            *r.result = result;
            *r.os_error = os_error;
            *r.done = true;
            core->request.busy = 0;
            core->request_done.notify_all();
        } else if (core->quit) {
            return;
        } else {
            core->request_posted.wait(lock);
        }
    }
}

// Over the calls that undo a failed step: the error told is the step's.
struct KeptOsError {
    KeptOsError() : error(wr_api_last_os_error()) {}
    ~KeptOsError() { wr_api_set_last_os_error(error); }
    KeptOsError(const KeptOsError&) = delete;
    KeptOsError& operator=(const KeptOsError&) = delete;
    const int64_t error;
};

// Powers off and closes an opened receiver; handle -1 afterwards.
void unwind_open(wr_core* c, bool delete_ddc)
{
    const KeptOsError kept;
    if (delete_ddc)
        wr_api_ddc_delete(c->api, c->handle, c->ddc);
    wr_api_set_power(c->api, c->handle, 0);
    wr_api_close(c->api, c->handle);
    c->handle = -1;
}

int32_t wr_open_thunk(wr_core* c, void* first, void*)
{
    const int32_t handle = wr_api_open(c->api, static_cast<const char*>(first));
    if (handle < 0)
        return WR_ERR_NO_DEVICE;
    c->handle = handle;
    if (wr_api_set_power(c->api, handle, 1) != WR_OK) {
        const KeptOsError kept;
        wr_api_close(c->api, handle);
        c->handle = -1;
        return WR_ERR_REFUSED;
    }
    wr_api_device_info(c->api, handle, &c->info);
    if (wr_api_ddc_create(c->api, handle, &c->ddc) != WR_OK) {
        unwind_open(c, false);
        return WR_ERR_REFUSED;
    }
    uint32_t count = 0;
    if (wr_api_ddc_count(c->api, handle, c->ddc, &count) != WR_OK || count == 0) {
        unwind_open(c, true);
        return WR_ERR_REFUSED;
    }
    c->ddc_types = new (std::nothrow) wr_ddc_type[count]();
    if (!c->ddc_types) {
        unwind_open(c, true);
        return WR_ERR_NO_MEMORY;
    }
    auto fail = [c] {
        delete[] c->ddc_types;
        c->ddc_types = nullptr;
        c->ddc_type_count = 0;
        unwind_open(c, true);
        return WR_ERR_REFUSED;
    };
    for (uint32_t i = 0; i < count; ++i)
        if (wr_api_ddc_info(c->api, handle, i, &c->ddc_types[i]) != WR_OK)
            return fail();
    c->ddc_type_count = count;
    uint32_t index = 0;
    wr_ddc_type selected{};
    if (wr_api_ddc_selected(c->api, handle, c->ddc, &index, &selected) == WR_OK && index < count) {
        c->ddc_index = index;
        c->native_bits = selected.bits;
    } else {
        c->ddc_index = 0;
        c->native_bits = c->ddc_types[0].bits;
    }
    if (c->native_bits != 16 && c->native_bits != 32)
        return fail();
    c->sample_set_bytes = c->native_bits / 8 * 2;
    if (c->caps & WR_CAP_FRONT_END) {
        uint64_t fe = 0;
        c->front_end = wr_api_get_front_end_frequency(c->api, handle, &fe) == WR_OK ? fe : 0;
    }
    if (wr_api_set_callbacks(c->api, handle, &c->callbacks) != WR_OK)
        return fail();
    return WR_OK;
}

int32_t wr_close_thunk(wr_core* c, void*, void*)
{
    if (c->handle < 0)
        return WR_OK;
    if (c->streaming.load()) {
        wr_api_ddc_stop(c->api, c->handle, c->ddc);
        c->streaming.exchange(0);
    }
    wr_api_set_callbacks(c->api, c->handle, nullptr);
    wr_api_ddc_delete(c->api, c->handle, c->ddc);
    wr_api_set_power(c->api, c->handle, 0);
    wr_api_close(c->api, c->handle);
    c->handle = -1;
    return WR_OK;
}

// Controls: the value by copy (`first`), a get's result to the caller's
// location (`second`).
template <int32_t (*W)(wr_api*, int32_t, int32_t)>
int32_t set_thunk(wr_core* c, void* first, void*)
{
    return W(c->api, c->handle, *static_cast<int32_t*>(first));
}
template <int32_t (*W)(wr_api*, int32_t, int32_t*)>
int32_t get_thunk(wr_core* c, void*, void* second)
{
    return W(c->api, c->handle, static_cast<int32_t*>(second));
}

int32_t wr_set_att_thunk(wr_core* c, void* first, void*)
{
    return wr_api_set_attenuator(c->api, c->handle, *static_cast<uint32_t*>(first));
}
int32_t wr_get_att_thunk(wr_core* c, void*, void* second)
{
    return wr_api_get_attenuator(c->api, c->handle, static_cast<uint32_t*>(second));
}

struct Pair {
    uint32_t low, high;
};
int32_t wr_set_presel_thunk(wr_core* c, void* first, void*)
{
    const Pair& p = *static_cast<Pair*>(first);
    return wr_api_set_preselectors(c->api, c->handle, p.low, p.high);
}
int32_t wr_get_presel_thunk(wr_core* c, void*, void* second)
{
    Pair& p = *static_cast<Pair*>(second);
    return wr_api_get_preselectors(c->api, c->handle, &p.low, &p.high);
}

int32_t wr_is_connected_thunk(wr_core* c, void*, void* second)
{
    return wr_api_is_connected(c->api, c->handle, static_cast<int32_t*>(second));
}

int32_t wr_set_ddc_freq_thunk(wr_core* c, void* first, void*)
{
    return wr_api_set_ddc_frequency(c->api, c->handle, c->ddc, *static_cast<int64_t*>(first));
}
int32_t wr_get_ddc_freq_thunk(wr_core* c, void*, void* second)
{
    return wr_api_get_ddc_frequency(c->api, c->handle, c->ddc, static_cast<int64_t*>(second));
}

int32_t wr_set_fe_thunk(wr_core* c, void* first, void*)
{
    const uint64_t hz = *static_cast<uint64_t*>(first);
    const int32_t rc = wr_api_set_front_end_frequency(c->api, c->handle, hz);
    if (rc == WR_OK) {
        uint64_t now = 0;
        c->front_end = wr_api_get_front_end_frequency(c->api, c->handle, &now) == WR_OK ? now : hz;
    }
    return rc;
}
int32_t wr_get_fe_thunk(wr_core* c, void*, void* second)
{
    uint64_t hz = 0;
    const int32_t rc = wr_api_get_front_end_frequency(c->api, c->handle, &hz);
    if (rc == WR_OK) {
        c->front_end = hz;
        *static_cast<uint64_t*>(second) = hz;
    }
    return rc;
}

int32_t wr_set_ddc_thunk(wr_core* c, void* first, void*)
{
    const uint64_t wanted = *static_cast<uint64_t*>(first);
    const int32_t rc = wr_api_ddc_select(c->api, c->handle, c->ddc, static_cast<uint32_t>(wanted));
    if (rc != WR_OK)
        return rc;
    uint32_t index = 0;
    wr_ddc_type selected{};
    uint64_t now = wanted;
    uint32_t bits = c->ddc_types[wanted].bits;
    if (wr_api_ddc_selected(c->api, c->handle, c->ddc, &index, &selected) == WR_OK && index < c->ddc_type_count) {
        now = index;
        bits = selected.bits;
    }
    // The ring is read in sets of 4 or 8 bytes; any other width would be misread.
    if (bits != 16 && bits != 32)
        return WR_ERR_REFUSED;
    c->ddc_index = now;
    c->native_bits = bits;
    c->sample_set_bytes = bits / 8 * 2;
    return WR_OK;
}

int32_t tune_ddc(wr_core* c, int64_t hz) { return wr_core_post(c, wr_set_ddc_freq_thunk, &hz, nullptr); }
int32_t move_front_end(wr_core* c, uint64_t hz) { return wr_core_post(c, wr_set_fe_thunk, &hz, nullptr); }

int32_t in_window(wr_core* c, int64_t offset, int64_t half)
{
    return offset > half || offset < -half ? WR_ERR_INVALID : tune_ddc(c, offset);
}

}  // namespace

int32_t wr_core_post(wr_core* core, wr_thunk thunk, void* first, void* second)
{
    int32_t result = WR_OK;
    int64_t os_error = 0;
    bool done = false;
    std::unique_lock<std::mutex> lock(core->control_lock);
    core->request_done.wait(lock, [core] { return core->request.busy == 0; });
    core->request = wr_request{thunk, first, second, 1, &result, &os_error, &done};
    core->request_posted.notify_all();
    core->request_done.wait(lock, [&done] { return done; });
    wr_api_set_last_os_error(os_error);
    return result;
}

int32_t wr_core_enumerate(const wr_model* model, wr_device_info* records, uint32_t capacity)
{
    if (!model || (!records && capacity > 0))
        return WR_ERR_INVALID;
    wr_api* api = nullptr;
    const int32_t rc = wr_api_acquire(model, &api);
    if (rc != WR_OK)
        return rc;
    uint32_t total = 0;
    const int32_t listed = wr_api_enumerate(api, records, capacity, &total);
    wr_api_release(api);
    if (listed != WR_OK)
        return listed;
    return total > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(total);
}

int32_t wr_core_open(const wr_model* model, const char* serial, uint64_t ring_bytes, wr_core** out)
{
    if (!model || !out)
        return WR_ERR_INVALID;
    *out = nullptr;
    wr_api* api = nullptr;
    const int32_t acquired = wr_api_acquire(model, &api);
    if (acquired != WR_OK)
        return acquired;
    auto* core = new (std::nothrow) wr_core;
    if (!core) {
        wr_api_release(api);
        return WR_ERR_NO_MEMORY;
    }
    core->model = model;
    core->api = api;
    core->caps = wr_api_caps(api);
    core->callbacks = wr_callbacks{wr_stream_callback, wr_playback_callback, core};
    if (!core->ring.allocate(ring_bytes ? ring_bytes : kDefaultRingRequest)) {
        delete core;
        wr_api_release(api);
        return WR_ERR_NO_MEMORY;
    }
    try {
        core->thread = std::thread(wr_control_thread, core);
        core->started = 1;
    } catch (const std::system_error&) {
        core->ring.release();
        delete core;
        wr_api_release(api);
        return WR_ERR_NO_MEMORY;
    }
    const int32_t rc = wr_core_post(core, wr_open_thunk, const_cast<char*>(serial), nullptr);
    if (rc != WR_OK) {
        const KeptOsError kept;
        wr_core_close(core);
        return rc;
    }
    *out = core;
    return WR_OK;
}

void wr_core_close(wr_core* core)
{
    if (!core)
        return;
    if (core->started) {
        wr_core_post(core, wr_close_thunk, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(core->control_lock);
            core->quit = 1;
        }
        core->request_posted.notify_all();
        core->thread.join();
        core->started = 0;
    }
    wr_api* api = core->api;
    core->ring.release();
    delete[] core->ddc_types;
    delete core;
    wr_api_release(api);
}

const wr_model* wr_core_model(const wr_core* core) { return core->model; }
const wr_device_info* wr_core_info(const wr_core* core) { return &core->info; }
uint32_t wr_core_caps(const wr_core* core) { return core->caps; }

const wr_ddc_type* wr_core_ddc_types(const wr_core* core, uint64_t* count)
{
    if (count)
        *count = core->ddc_type_count;
    return core->ddc_types;
}

uint64_t wr_core_ddc_index(const wr_core* core) { return core->ddc_index; }
uint32_t wr_core_native_bits(const wr_core* core) { return core->native_bits; }

uint64_t wr_core_nearest_ddc_index(const wr_core* core, uint32_t rate)
{
    uint64_t best = 0;
    uint32_t best_distance = 0;
    for (uint64_t i = 0; i < core->ddc_type_count; ++i) {
        const uint32_t r = core->ddc_types[i].sample_rate;
        const uint32_t distance = r > rate ? r - rate : rate - r;
        if (i == 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

int32_t wr_core_set_ddc_index(wr_core* core, uint64_t index)
{
    if (index >= core->ddc_type_count)
        return WR_ERR_INVALID;
    if (core->streaming.load())
        return WR_ERR_STREAMING;
    return wr_core_post(core, wr_set_ddc_thunk, &index, nullptr);
}

const char* wr_core_strerror(int32_t code)
{
    switch (code) {
    case WR_OK: return "success";
    case WR_ERR_NO_LIBRARY: return "the receiver's API library is not installed, or is missing entry points";
    case WR_ERR_NO_DEVICE: return "no receiver of that model found";
    case WR_ERR_REFUSED: return "the receiver's API refused the call";
    case WR_ERR_INVALID: return "invalid argument";
    case WR_ERR_NO_MEMORY: return "out of memory";
    case WR_ERR_STREAMING: return "not allowed while streaming";
    case WR_ERR_TIMEOUT: return "timed out waiting for samples";
    case WR_ERR_NO_CONTROL: return "this receiver has no such control";
    default: return "unknown error";
    }
}

int64_t wr_core_last_os_error() { return wr_api_last_os_error(); }
const char* wr_core_os_error_name() { return "errno"; }

#define WR_SWITCH(name, setter, getter)                                                                   \
    int32_t wr_core_set_##name(wr_core* core, int32_t on) { return wr_core_post(core, set_thunk<setter>, &on, nullptr); } \
    int32_t wr_core_get_##name(wr_core* core, int32_t* on)                                                \
    {                                                                                                     \
        if (!on)                                                                                          \
            return WR_ERR_INVALID;                                                                        \
        return wr_core_post(core, get_thunk<getter>, nullptr, on);                                        \
    }
WR_SWITCH(preamp, wr_api_set_preamp, wr_api_get_preamp)
WR_SWITCH(dithering, wr_api_set_dithering, wr_api_get_dithering)
WR_SWITCH(mw_filter, wr_api_set_mw_filter, wr_api_get_mw_filter)
WR_SWITCH(noise_blanker, wr_api_set_noise_blanker, wr_api_get_noise_blanker)
WR_SWITCH(inverted, wr_api_set_inverted, wr_api_get_inverted)
WR_SWITCH(external_reference, wr_api_set_external_reference, wr_api_get_external_reference)
#undef WR_SWITCH

int32_t wr_core_has_external_reference(wr_core* core, int32_t* has)
{
    if (!has)
        return WR_ERR_INVALID;
    return wr_core_post(core, get_thunk<wr_api_has_external_reference>, nullptr, has);
}

int32_t wr_core_set_attenuator(wr_core* core, uint32_t db) { return wr_core_post(core, wr_set_att_thunk, &db, nullptr); }

int32_t wr_core_get_attenuator(wr_core* core, uint32_t* db)
{
    if (!db)
        return WR_ERR_INVALID;
    return wr_core_post(core, wr_get_att_thunk, nullptr, db);
}

int32_t wr_core_set_preselectors(wr_core* core, uint32_t low, uint32_t high)
{
    Pair p{low, high};
    return wr_core_post(core, wr_set_presel_thunk, &p, nullptr);
}

int32_t wr_core_get_preselectors(wr_core* core, uint32_t* low, uint32_t* high)
{
    if (!low || !high)
        return WR_ERR_INVALID;
    Pair p{};
    const int32_t rc = wr_core_post(core, wr_get_presel_thunk, nullptr, &p);
    if (rc == WR_OK) {
        *low = p.low;
        *high = p.high;
    }
    return rc;
}

int32_t wr_core_is_connected(wr_core* core)
{
    int32_t connected = 0;
    return wr_core_post(core, wr_is_connected_thunk, nullptr, &connected) == WR_OK && connected ? 1 : 0;
}

int32_t wr_core_set_ddc_offset(wr_core* core, int64_t hz) { return tune_ddc(core, hz); }

int32_t wr_core_get_ddc_offset(wr_core* core, int64_t* hz)
{
    if (!hz)
        return WR_ERR_INVALID;
    return wr_core_post(core, wr_get_ddc_freq_thunk, nullptr, hz);
}

int32_t wr_core_set_front_end(wr_core* core, uint64_t hz)
{
    if (!(core->caps & WR_CAP_FRONT_END))
        return WR_ERR_NO_CONTROL;
    return move_front_end(core, hz);
}

int32_t wr_core_get_front_end(wr_core* core, uint64_t* hz)
{
    if (!hz)
        return WR_ERR_INVALID;
    if (!(core->caps & WR_CAP_FRONT_END))
        return WR_ERR_NO_CONTROL;
    return wr_core_post(core, wr_get_fe_thunk, nullptr, hz);
}

int32_t wr_core_set_frequency(wr_core* core, uint64_t hz)
{
    if (!(core->caps & WR_CAP_FRONT_END)) {
        if (hz >= (uint64_t(1) << 63))
            return WR_ERR_INVALID;
        return tune_ddc(core, static_cast<int64_t>(hz));
    }
    const int64_t half = core->info.front_end_window / 2;
    const uint64_t step = core->info.front_end_step;
    if (core->info.direct_max != 0 && hz <= core->info.direct_max) {
        if (move_front_end(core, 0) == WR_OK && core->front_end == 0)
            return hz > 2147483647u ? WR_ERR_INVALID : tune_ddc(core, static_cast<int64_t>(hz));
    }
    const int32_t moved = move_front_end(core, hz);
    if (moved != WR_OK)
        return moved;
    int64_t offset = static_cast<int64_t>(hz - core->front_end);
    if (core->info.front_end_window == 0)
        return tune_ddc(core, offset);
    if (step == 0)
        return in_window(core, offset, half);
    if (offset > half) {
        if (move_front_end(core, core->front_end + step) == WR_OK)
            offset = static_cast<int64_t>(hz - core->front_end);
        return in_window(core, offset, half);
    }
    if (offset < -half) {
        if (step >= core->front_end)
            return WR_ERR_INVALID;
        if (move_front_end(core, core->front_end - step) == WR_OK)
            offset = static_cast<int64_t>(hz - core->front_end);
        return in_window(core, offset, half);
    }
    return tune_ddc(core, offset);
}

int32_t wr_core_get_frequency(wr_core* core, uint64_t* hz)
{
    if (!hz)
        return WR_ERR_INVALID;
    int64_t ddc = 0;
    const int32_t rc = wr_core_post(core, wr_get_ddc_freq_thunk, nullptr, &ddc);
    if (rc != WR_OK)
        return rc;
    int64_t sum = ddc;
    if (core->caps & WR_CAP_FRONT_END)
        sum += static_cast<int64_t>(core->front_end);
    *hz = sum < 0 ? 0 : static_cast<uint64_t>(sum);
    return WR_OK;
}

int32_t wr_core_tuning_range(wr_core* core, uint64_t* low, uint64_t* high)
{
    if (!low || !high)
        return WR_ERR_INVALID;
    const wr_device_info& i = core->info;
    if ((core->caps & WR_CAP_FRONT_END) && i.front_end_max != 0) {
        const uint64_t half = i.front_end_window / 2;
        *low = i.front_end_min > half ? i.front_end_min - half : 0;
        *high = i.front_end_max + half;
        if (i.direct_max != 0) {
            *low = 0;
            *high = *high > i.direct_max ? *high : i.direct_max;
        }
    } else {
        *low = core->model->min_frequency_hz;
        *high = core->model->max_frequency_hz;
    }
    return WR_OK;
}
