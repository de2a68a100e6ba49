// The fake API library of the G31DDC, G33DDC and G35DDC: DDC1 calls without
// a channel, GetDeviceList returning the count.
#include "fake_winradio.h"

using namespace fake_wr;

// Maps the calls onto the shared receiver state: SetDDC1 stores the index of a type, GetDDC1 reads
// it back with its details, and StartDDC1 streams with it until StopDDC1. The device list is built
// from the script on each call and needs no open receiver.
FAKE_EXPORT int32_t GetDeviceList(void* list, int32_t bytes)
{
    const uint32_t size = layout().size;
    const std::vector<uint8_t> all = list_bytes(size);
    // Without a buffer the call only counts. A short buffer gets as many bytes as fit, while the
    // result still counts all the listed receivers.
    if (list && bytes > 0)
        std::memcpy(list, all.data(), std::min<size_t>(static_cast<size_t>(bytes), all.size()));
    return static_cast<int32_t>(all.size() / size);
}

// Does not ask allowed(), so the refuse lists have no effect here and errno stays as it was.
FAKE_EXPORT wr_vendor_bool IsDeviceConnected(wr_vendor_handle h)
{
    Receiver* r = at(h);
    return r && !r->gone.load();
}

FAKE_EXPORT wr_vendor_bool GetDDCInfo(wr_vendor_handle h, uint32_t index, wr_ddc_type* info)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDCInfo") || index >= r->types.size())
        return 0;
    *info = r->types[index];
    return 1;
}

FAKE_EXPORT wr_vendor_bool GetDDC1Count(wr_vendor_handle h, uint32_t* count)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDC1Count"))
        return 0;
    *count = static_cast<uint32_t>(r->types.size());
    return 1;
}

FAKE_EXPORT wr_vendor_bool SetDDC1(wr_vendor_handle h, uint32_t index) { return select(h, index, "SetDDC1"); }

FAKE_EXPORT wr_vendor_bool GetDDC1(wr_vendor_handle h, uint32_t* index, wr_ddc_type* info)
{
    Receiver* r = at(h);
    // The index can also come from the script's selected word, which select() never checked, so it
    // is tested before use.
    if (!r || !allowed(r, "GetDDC1") || r->selected >= r->types.size())
        return 0;
    *index = r->selected;
    *info = r->types[r->selected];
    return 1;
}

FAKE_EXPORT wr_vendor_bool StartDDC1(wr_vendor_handle h, uint32_t samples_per_buffer)
{
    return start(h, samples_per_buffer, false, "StartDDC1");
}
FAKE_EXPORT wr_vendor_bool StopDDC1(wr_vendor_handle h) { return stop(h, "StopDDC1"); }
// Differs from StartDDC1 only in the playback flag; the last argument is ignored.
FAKE_EXPORT wr_vendor_bool StartDDC1Playback(wr_vendor_handle h, uint32_t samples_per_buffer, uint32_t)
{
    return start(h, samples_per_buffer, true, "StartDDC1Playback");
}

FAKE_EXPORT wr_vendor_bool SetDDC1Frequency(wr_vendor_handle h, uint32_t hz)
{
    return set_ddc_frequency(h, hz, "SetDDC1Frequency");
}
#ifndef FAKE_WITHOUT_GetDDC1Frequency
// The frequency was stored from 32 unsigned bits, so narrowing it again loses nothing.
FAKE_EXPORT wr_vendor_bool GetDDC1Frequency(wr_vendor_handle h, uint32_t* hz)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDC1Frequency"))
        return 0;
    *hz = static_cast<uint32_t>(r->ddc_hz);
    return 1;
}
#endif
