// The fake API library of the G65DDC and G69DDC: a DDC made with CreateDDC1
// and named by its id, a device list the library allocates and frees.
#include "fake_winradio.h"

#include <cstdlib>

using namespace fake_wr;

// Serves the calls that name a DDC by the id from CreateDDC1, which is always 7; the receiver
// behind it holds the one selection, frequency and stream. A wrong id fails before the shared code
// runs, so it leaves no trace in errno. The list handed out here belongs to the caller until it
// goes back through FreeDeviceList.
FAKE_EXPORT wr_vendor_bool GetDeviceList(void** list, uint32_t* count)
{
    const uint32_t size = layout().size;
    const std::vector<uint8_t> all = list_bytes(size);
    *count = static_cast<uint32_t>(all.size() / size);
    *list = nullptr;
    // With no receiver listed the pointer stays null and the count is 0, yet the call succeeds.
    if (!all.empty()) {
        *list = std::malloc(all.size());
        std::memcpy(*list, all.data(), all.size());
    }
    return 1;
}
// A null list is fine, as free() ignores it.
FAKE_EXPORT void FreeDeviceList(void* list) { std::free(list); }

// The result tells whether the handle is open, *connected whether the receiver is still plugged
// in: after an unplug the call returns 1 and sets 0.
FAKE_EXPORT wr_vendor_bool IsDeviceConnected(wr_vendor_handle h, wr_vendor_bool* connected)
{
    Receiver* r = at(h);
    if (!r)
        return 0;
    *connected = !r->gone.load();
    return 1;
}

// Keeps no record of the creation, so a repeated call gives the same id and the same state.
FAKE_EXPORT wr_vendor_bool CreateDDC1(wr_vendor_handle h, uint32_t* ddc)
{
    Receiver* r = at(h);
    fake::log("%s CreateDDC1", FAKE_WR_MODEL);
    if (!r || !allowed(r, "CreateDDC1"))
        return 0;
    *ddc = 7;
    return 1;
}
#ifndef FAKE_WITHOUT_DeleteDDC
FAKE_EXPORT wr_vendor_bool DeleteDDC(wr_vendor_handle h, uint32_t ddc)
{
    fake::log("%s DeleteDDC %u", FAKE_WR_MODEL, ddc);
    // Checks the handle and the id only; the receiver's state is not touched.
    return at(h) != nullptr && ddc == 7;
}
#endif

// Calls on the DDC hold only for its id.
namespace {
// Gives the receiver, or null for a closed handle, a wrong id or a refused entry. The id is tested
// before allowed(), so that only a refusal can set errno.
Receiver* ddc_of(wr_vendor_handle h, uint32_t ddc, const char* entry)
{
    Receiver* r = at(h);
    return r && ddc == 7 && allowed(r, entry) ? r : nullptr;
}
}  // namespace

FAKE_EXPORT wr_vendor_bool GetDDCInfo(wr_vendor_handle h, uint32_t index, wr_ddc_type* info)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDCInfo") || index >= r->types.size())
        return 0;
    *info = r->types[index];
    return 1;
}

FAKE_EXPORT wr_vendor_bool GetDDCCount(wr_vendor_handle h, uint32_t ddc, uint32_t* count)
{
    Receiver* r = ddc_of(h, ddc, "GetDDCCount");
    if (!r)
        return 0;
    *count = static_cast<uint32_t>(r->types.size());
    return 1;
}

FAKE_EXPORT wr_vendor_bool SetDDC(wr_vendor_handle h, uint32_t ddc, uint32_t index)
{
    // The id is tested first, so a call with a wrong one does not reach select() and is not logged
    // either.
    return ddc == 7 && select(h, index, "SetDDC");
}

FAKE_EXPORT wr_vendor_bool GetDDC(wr_vendor_handle h, uint32_t ddc, uint32_t* index, wr_ddc_type* info)
{
    Receiver* r = ddc_of(h, ddc, "GetDDC");
    if (!r || r->selected >= r->types.size())
        return 0;
    *index = r->selected;
    *info = r->types[r->selected];
    return 1;
}

FAKE_EXPORT wr_vendor_bool StartDDC(wr_vendor_handle h, uint32_t ddc, uint32_t samples_per_buffer)
{
    return ddc == 7 && start(h, samples_per_buffer, false, "StartDDC");
}
// With a wrong id the stream keeps running, since stop() is not reached.
FAKE_EXPORT wr_vendor_bool StopDDC(wr_vendor_handle h, uint32_t ddc) { return ddc == 7 && stop(h, "StopDDC"); }
FAKE_EXPORT wr_vendor_bool StartDDC1Playback(wr_vendor_handle h, uint32_t ddc, uint32_t samples_per_buffer, uint32_t)
{
    return ddc == 7 && start(h, samples_per_buffer, true, "StartDDC1Playback");
}

// Signed, so a frequency below 0 is kept and read back as it was given.
FAKE_EXPORT wr_vendor_bool SetDDCFrequency(wr_vendor_handle h, uint32_t ddc, int32_t hz)
{
    return ddc == 7 && set_ddc_frequency(h, hz, "SetDDCFrequency");
}
FAKE_EXPORT wr_vendor_bool GetDDCFrequency(wr_vendor_handle h, uint32_t ddc, int32_t* hz)
{
    Receiver* r = ddc_of(h, ddc, "GetDDCFrequency");
    if (!r)
        return 0;
    *hz = static_cast<int32_t>(r->ddc_hz);
    return 1;
}
