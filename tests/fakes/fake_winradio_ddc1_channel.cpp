// The fake API library of the G39DDC: DDC1 calls with a channel, the DDC
// types asked for without a handle, GetDeviceList reporting count and entry
// size.
#include "fake_winradio.h"

using namespace fake_wr;

// Serves the calls that carry a channel number, which is accepted and ignored: one selection, one
// frequency and one stream stand for the whole receiver. The list call reports the count and the
// record size even without a buffer, so a caller can size its buffer first and ask again.
FAKE_EXPORT wr_vendor_bool GetDeviceList(void* list, uint32_t bytes, uint32_t* count, uint32_t* entry_size)
{
    const uint32_t size = layout().size;
    const std::vector<uint8_t> all = list_bytes(size);
    if (list)
        std::memcpy(list, all.data(), std::min<size_t>(bytes, all.size()));
    *count = static_cast<uint32_t>(all.size() / size);
    *entry_size = size;
    return 1;
}

FAKE_EXPORT wr_vendor_bool IsDeviceConnected(wr_vendor_handle h)
{
    Receiver* r = at(h);
    return r && !r->gone.load();
}

// The model's types: those of the first open receiver.
FAKE_EXPORT wr_vendor_bool GetDDCInfo(uint32_t index, wr_ddc_type* info)
{
    // There is no handle to go by, so the slots are searched from 0 up, and the call fails while
    // no receiver is open.
    for (wr_vendor_handle h = 0; h < 16; ++h)
        if (Receiver* r = at(h)) {
            // A refusal or a bad index at the first open receiver is the final answer; later slots
            // are not tried.
            if (!allowed(r, "GetDDCInfo") || index >= r->types.size())
                return 0;
            *info = r->types[index];
            return 1;
        }
    return 0;
}

FAKE_EXPORT wr_vendor_bool GetDDC1Count(wr_vendor_handle h, uint32_t, uint32_t* count)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDC1Count"))
        return 0;
    *count = static_cast<uint32_t>(r->types.size());
    return 1;
}

FAKE_EXPORT wr_vendor_bool SetDDC1(wr_vendor_handle h, uint32_t, uint32_t index) { return select(h, index, "SetDDC1"); }

// Returns the index alone, so it needs no range check; the details come from GetDDCInfo.
FAKE_EXPORT wr_vendor_bool GetDDC1(wr_vendor_handle h, uint32_t, uint32_t* index)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDC1"))
        return 0;
    *index = r->selected;
    return 1;
}

FAKE_EXPORT wr_vendor_bool StartDDC1(wr_vendor_handle h, uint32_t, uint32_t samples_per_buffer)
{
    return start(h, samples_per_buffer, false, "StartDDC1");
}
FAKE_EXPORT wr_vendor_bool StopDDC1(wr_vendor_handle h, uint32_t) { return stop(h, "StopDDC1"); }
FAKE_EXPORT wr_vendor_bool StartDDC1Playback(wr_vendor_handle h, uint32_t, uint32_t samples_per_buffer, uint32_t)
{
    return start(h, samples_per_buffer, true, "StartDDC1Playback");
}

// The frequency is signed here, and a negative one comes back unchanged from GetDDC1Frequency.
FAKE_EXPORT wr_vendor_bool SetDDC1Frequency(wr_vendor_handle h, uint32_t, int32_t hz)
{
    return set_ddc_frequency(h, hz, "SetDDC1Frequency");
}
FAKE_EXPORT wr_vendor_bool GetDDC1Frequency(wr_vendor_handle h, uint32_t, int32_t* hz)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, "GetDDC1Frequency"))
        return 0;
    *hz = static_cast<int32_t>(r->ddc_hz);
    return 1;
}
