// The receivers behind the fake WiNRADiO API libraries, one library per
// family (fake_winradio_ddc1.cpp, fake_winradio_ddc1_channel.cpp,
// fake_winradio_ddc_object.cpp), each built once per model under the model's
// library name, FAKE_WR_MODEL naming it. Script words (kind = the model key):
//   g33ddc serial=<text> interface=<0|1> channels=<n> ddc=<rate:bandwidth:bits,...>
//          selected=<index> fe_min=<Hz> fe_max=<Hz> window=<Hz> step=<Hz> direct_max=<Hz>
//          fe_settle=<Hz> att_reading=<value> external_reference=<0|1> refuse=<entry,...>
//          refuse_silently=<entry,...> unplug_after_ms=<ms> paced=0
// The demonstration receiver (OpenDevice with a null serial) needs no line.
// A started DDC delivers buffers paced at its rate, unless paced=0.
// Every call is logged as "<model> <entry> <arguments>"; a refused call sets
// errno to EIO and fails, one refused silently fails leaving errno as it was. fake_winradio_deliver hands a buffer to the stream
// callback on the caller's thread, fake_winradio_playback asks the playback
// callback for a buffer.
#pragma once

#include "fake_script.h"
#include "fake_stream.h"

#include "wr_vendor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Answers the vendor's API from a table of up to 16 open receivers, each holding a copy of its
// script entry and whatever the setters stored. A handle is an index into that table: an entry
// point finds its receiver with at(), and in most cases asks allowed() whether the script refuses
// the call before it reads or changes state. Samples flow from start(), which prepares one block
// and runs a thread that passes it to the stored callbacks. SetCallbacks has to come before the
// start, because it stops the thread.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake_wr {

// Byte offsets into a model's information record, whose length is size. An offset of -1 marks a
// field the model does not have, which write_info then skips. fe_min_wide tells whether fe_min
// takes 8 bytes or 4. Family 0 has callbacks without a channel argument.
struct Layout {
    uint32_t family, size, serial, interface, channels;
    int fe_min, fe_max, window, step, direct_max;
    bool fe_min_wide;
};

inline Layout layout()
{
    const std::string m = FAKE_WR_MODEL;
    // The values follow the member order of Layout. Here fe_min is 8 bytes wide, so it runs from
    // 83 up to fe_max at 91.
    if (m == "g39ddc")
        return {1, 119, 65, 64, 79, 83, 91, 111, 107, -1, true};
    if (m == "g65ddc")
        return {2, 321, 257, 256, 291, -1, -1, -1, -1, -1, false};
    // The narrow fe_min takes 4 bytes, from 279 up to fe_max at 283, which takes 8 and ends where
    // step begins at 291.
    if (m == "g69ddc")
        return {2, 329, 257, 256, 299, 279, 283, 295, 291, 275, false};
    // Any other model name ends here, with no front end fields in its record.
    return {0, 91, 65, 64, 83, -1, -1, -1, -1, -1, false};
}

// State of one open device, owned by its slot in table() from OpenDevice to CloseDevice.
struct Receiver {
    fake::Entry script;
    bool demo = false;
    std::vector<wr_ddc_type> types;
    uint32_t selected = 0;
    uint32_t attenuator = 0;
    uint32_t low = 0, high = 0;
    // Signed and 64 bits wide, so that it holds both the unsigned frequencies of one family and
    // the signed ones of the others.
    int64_t ddc_hz = 0;
    uint64_t front_end = 0;
    // Set by the first nonzero SetFrontEndFrequency, the only one that fe_settle shifts.
    bool placed = false;
    wr_vendor_bool switches[8] = {};
    // Entry 1 is the stream callback and entry 2 the playback callback; either may be null.
    wr_vendor_callbacks table{};
    uintptr_t user = 0;
    bool playback = false;
    // Kept here and not in start(), because the thread goes on using it after start() has
    // returned.
    std::vector<uint8_t> block;
    // Atomic because the streaming side sets it while API calls read it on other threads.
    std::atomic<bool> gone{false};
    // Declared last and so destroyed first, while the block, table and script that its functions
    // use still exist.
    fake::ReceiveThread thread;
};

// Indexes Receiver::switches, so a new value must stay below its 8 elements.
enum Switch { PREAMP, DITHER, MW_FILTER, NOISE_BLANKER, INVERTED, EXTERNAL_REFERENCE, LED };

// Guards the slots of table(), not the fields of the receivers in them.
inline std::mutex& lock()
{
    static std::mutex m;
    return m;
}
inline std::unique_ptr<Receiver>* table()
{
    static std::unique_ptr<Receiver> t[16];
    return t;
}
// Gives null for a handle out of range or a free slot. The pointer is used after the lock is
// released, so it is good only until CloseDevice empties the slot.
inline Receiver* at(wr_vendor_handle h)
{
    std::lock_guard<std::mutex> l(lock());
    return h >= 0 && h < 16 ? table()[h].get() : nullptr;
}

// Parses the script anew on each call and keeps the entries of this library's model, in script
// order.
inline std::vector<fake::Entry> listed()
{
    std::vector<fake::Entry> out;
    for (auto& e : fake::parse(fake::script_from_environment()))
        if (e.kind == FAKE_WR_MODEL)
            out.push_back(e);
    return out;
}

// False (errno EIO) when the script refuses `entry` or the receiver is gone;
// false, errno untouched, when the script refuses it silently.
inline bool allowed(const Receiver* r, const char* entry)
{
    // Commas around both the list and the name make only whole names match: refusing SetDDC1 does
    // not refuse SetDDC. Without a receiver the list is empty and nothing is refused, so callers
    // check for null themselves.
    const auto listed = [&](const char* word) {
        const std::string list = "," + (r ? r->script.text(word) : std::string()) + ",";
        return list.find(std::string(",") + entry + ",") != std::string::npos;
    };
    // Tested before the silent list, so an unplugged receiver, or an entry named in both lists,
    // fails with EIO.
    if ((r && r->gone.load()) || listed("refuse")) {
        errno = EIO;
        return false;
    }
    return !listed("refuse_silently");
}

inline std::vector<wr_ddc_type> types_of(const fake::Entry& e)
{
    std::vector<wr_ddc_type> out;
    const std::string list = e.text("ddc", "32000:25600:32,64000:51200:32,128000:102400:32,500000:400000:32,"
                                           "2000000:1600000:16,4000000:3200000:16");
    // Without a further comma find gives npos, which min turns into the list's length, and the
    // loop ends after that item. In "32000:25600:32,64000:51200:32" the first item ends at 14 and
    // the next begins at 15.
    for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        // Zeroed first, so a number missing from the item stays 0.
        wr_ddc_type t{};
        std::sscanf(list.substr(at, comma - at).c_str(), "%u:%u:%u", &t.sample_rate, &t.bandwidth, &t.bits);
        out.push_back(t);
        at = comma + 1;
    }
    return out;
}

// Fills one record from the script. The buffer must hold the model's whole record, since serial
// and interface are written without a bounds check; both callers pass the layout's size. Bytes
// that belong to no field here are left as they were.
inline void write_info(const fake::Entry& e, uint8_t* out, uint32_t bytes)
{
    const Layout l = layout();
    // Skips a field the model lacks or one that would run past the record. The copy goes through
    // memcpy because offsets such as 83 are not aligned.
    auto put32 = [&](int at, uint64_t v) {
        const uint32_t w = static_cast<uint32_t>(v);
        if (at >= 0 && static_cast<uint32_t>(at) + 4 <= bytes)
            std::memcpy(out + at, &w, 4);
    };
    auto put64 = [&](int at, uint64_t v) {
        if (at >= 0 && static_cast<uint32_t>(at) + 8 <= bytes)
            std::memcpy(out + at, &v, 8);
    };
    const std::string serial = e.text("serial", "DEMO");
    // Copies at most 9 characters and adds no terminator.
    std::memcpy(out + l.serial, serial.data(), std::min<size_t>(serial.size(), 9));
    out[l.interface] = static_cast<uint8_t>(e.number("interface", 1));
    put32(l.channels, static_cast<uint64_t>(e.number("channels", 1)));
    // Writing 8 bytes into a narrow fe_min would run into the field behind it.
    if (l.fe_min_wide)
        put64(l.fe_min, static_cast<uint64_t>(e.number("fe_min", 0)));
    else
        put32(l.fe_min, static_cast<uint64_t>(e.number("fe_min", 0)));
    put64(l.fe_max, static_cast<uint64_t>(e.number("fe_max", 0)));
    put32(l.window, static_cast<uint64_t>(e.number("window", 0)));
    put32(l.step, static_cast<uint64_t>(e.number("step", 0)));
    put32(l.direct_max, static_cast<uint64_t>(e.number("direct_max", 0)));
}

// Hands a buffer to the stream callback, or drops it when none is set. The cast must match the
// signature the family uses; those with a channel argument get channel 0.
inline void stream(Receiver* r, const void* buffer, uint32_t count, uint32_t bits)
{
    if (!r->table.entries[1])
        return;
    if (layout().family == 0)
        reinterpret_cast<wr_vendor_stream_noch_fn>(r->table.entries[1])(buffer, count, bits, r->user);
    else
        reinterpret_cast<wr_vendor_stream_ch_fn>(r->table.entries[1])(0, buffer, count, bits, r->user);
}

// Asks the playback callback to fill the buffer. A missing callback counts as a refusal, which
// ends a paced playback.
inline bool fill_playback(Receiver* r, void* buffer, uint32_t count, uint32_t bits)
{
    if (!r->table.entries[2])
        return false;
    if (layout().family == 0)
        return reinterpret_cast<wr_vendor_playback_noch_fn>(r->table.entries[2])(buffer, count, bits, r->user) != 0;
    return reinterpret_cast<wr_vendor_playback_ch_fn>(r->table.entries[2])(0, buffer, count, bits, r->user) != 0;
}

// Sample sets of the selected type, paced at its rate, until stopped,
// unplugged, or (in playback) refused more input.
inline wr_vendor_bool start(wr_vendor_handle h, uint32_t samples_per_buffer, bool playback, const char* entry)
{
    Receiver* r = at(h);
    fake::log("%s %s %u", FAKE_WR_MODEL, entry, samples_per_buffer);
    if (!r || !allowed(r, entry))
        return 0;
    // A copy, so that a later select() does not change the rate or sample width of a stream
    // already running.
    const wr_ddc_type type = r->types[r->selected];
    const uint32_t bits = type.bits;
    r->playback = playback;
    // A sample is two values of bits / 8 bytes each, hence bits / 4 bytes: 1024 samples take 4096
    // bytes at 16 bits and 8192 at 32.
    r->block.assign(static_cast<size_t>(samples_per_buffer) * bits / 4, 0);
    if (bits == 16) {
        auto* v = reinterpret_cast<int16_t*>(r->block.data());
        for (uint32_t i = 0; i < samples_per_buffer; ++i) {
            // The ramp wraps at 32768 so that the value and its negative both fit 16 bits: sample
            // 5 is 5 and -5, sample 32769 is 1 and -1.
            v[2 * i] = static_cast<int16_t>(i % 32768);
            v[2 * i + 1] = static_cast<int16_t>(-v[2 * i]);
        }
    } else {
        auto* v = reinterpret_cast<int32_t*>(r->block.data());
        for (uint32_t i = 0; i < samples_per_buffer; ++i) {
            // The same ramp scaled by 256 without the wrap: sample 1 is 256 and -256.
            v[2 * i] = static_cast<int32_t>(i) << 8;
            v[2 * i + 1] = -v[2 * i];
        }
    }
    // With paced=0 the start succeeds but no thread runs, and buffers move only through
    // fake_winradio_deliver and fake_winradio_playback.
    if (!r->script.number("paced", 1))
        return 1;
    r->thread.start(
        [r, samples_per_buffer, bits] {
            // In playback the callback fills the block first and the stream callback then gets
            // that same block, so a test sees on the stream what was played.
            if (r->playback && !fill_playback(r, r->block.data(), samples_per_buffer, bits))
                return 1;
            stream(r, r->block.data(), samples_per_buffer, bits);
            return 0;
        },
        [type] { return static_cast<double>(type.sample_rate); }, samples_per_buffer,
        r->script.number("unplug_after_ms", -1), [r] {
            // From here on allowed() fails with EIO for this receiver and IsDeviceConnected
            // reports it as gone.
            r->gone.store(true);
            fake::log("%s unplugged", FAKE_WR_MODEL);
        });
    return 1;
}

inline wr_vendor_bool stop(wr_vendor_handle h, const char* entry)
{
    Receiver* r = at(h);
    fake::log("%s %s", FAKE_WR_MODEL, entry);
    if (!r)
        return 0;
    // Comes before the script is asked, so a stop that is refused has still ended the delivery.
    r->thread.stop();
    return allowed(r, entry);
}

inline wr_vendor_bool set_switch(wr_vendor_handle h, Switch s, wr_vendor_bool on, const char* entry)
{
    Receiver* r = at(h);
    fake::log("%s %s %d", FAKE_WR_MODEL, entry, on);
    if (!r || !allowed(r, entry))
        return 0;
    // Stored as given, so the getter returns the very value that was set.
    r->switches[s] = on;
    return 1;
}

// Reads a switch back without logging it, which keeps polling out of the log. *on is untouched on
// failure.
inline wr_vendor_bool get_switch(wr_vendor_handle h, Switch s, wr_vendor_bool* on, const char* entry)
{
    Receiver* r = at(h);
    if (!r || !allowed(r, entry))
        return 0;
    *on = r->switches[s];
    return 1;
}

inline wr_vendor_bool select(wr_vendor_handle h, uint32_t index, const char* entry)
{
    Receiver* r = at(h);
    fake::log("%s %s %u", FAKE_WR_MODEL, entry, index);
    // An index out of range fails without setting errno, unlike a scripted refusal.
    if (!r || !allowed(r, entry) || index >= r->types.size())
        return 0;
    r->selected = index;
    return 1;
}

inline wr_vendor_bool set_ddc_frequency(wr_vendor_handle h, int64_t hz, const char* entry)
{
    Receiver* r = at(h);
    fake::log("%s %s %lld", FAKE_WR_MODEL, entry, static_cast<long long>(hz));
    if (!r || !allowed(r, entry))
        return 0;
    r->ddc_hz = hz;
    return 1;
}

inline uint32_t count_listed() { return static_cast<uint32_t>(listed().size()); }

// The listed receivers' information records, `size` bytes each.
inline std::vector<uint8_t> list_bytes(uint32_t size)
{
    const auto all = listed();
    // Zeroed, so bytes that write_info does not reach are 0 in each record.
    std::vector<uint8_t> out(all.size() * size, 0);
    for (size_t i = 0; i < all.size(); ++i)
        write_info(all[i], out.data() + i * size, size);
    return out;
}

}  // namespace fake_wr

// Every family.
FAKE_EXPORT wr_vendor_handle OpenDevice(const char* serial)
{
    using namespace fake_wr;
    fake::Entry entry;
    bool demo = false;
    // The demonstration receiver gets an entry with nothing but a serial, so its types and
    // settings are the defaults.
    if (serial == nullptr) {
        demo = true;
        entry.kind = FAKE_WR_MODEL;
        entry.values["serial"] = "DEMO";
    } else {
        // A pointer with all bits set asks for the first listed receiver. It is no readable
        // string, so it is compared by address and must not reach the serial comparison or the
        // log.
        const bool first = serial == reinterpret_cast<const char*>(~uintptr_t(0));
        bool found = false;
        for (const auto& e : listed())
            if (first || e.text("serial") == serial) {
                entry = e;
                found = true;
                break;
            }
        fake::log("%s OpenDevice %s", FAKE_WR_MODEL, first ? "first" : serial);
        if (!found) {
            errno = ENODEV;
            return -1;
        }
    }
    if (demo)
        fake::log("%s OpenDevice demo", FAKE_WR_MODEL);
    // Held from the search to the store, so that two opens at once cannot take the same slot.
    std::lock_guard<std::mutex> l(lock());
    for (int h = 0; h < 16; ++h)
        if (!table()[h]) {
            auto r = std::make_unique<Receiver>();
            r->script = entry;
            r->demo = demo;
            r->types = types_of(entry);
            r->selected = static_cast<uint32_t>(entry.number("selected", 0));
            table()[h] = std::move(r);
            return h;
        }
    // All 16 slots are taken.
    errno = EMFILE;
    return -1;
}

FAKE_EXPORT wr_vendor_bool CloseDevice(wr_vendor_handle h)
{
    fake::log("%s CloseDevice", FAKE_WR_MODEL);
    // Declared outside the locked block so that the receiver is destroyed after the lock is
    // released. Its thread may be in a callback that calls back into the API, and at() needs the
    // same mutex.
    std::unique_ptr<fake_wr::Receiver> r;
    {
        std::lock_guard<std::mutex> l(fake_wr::lock());
        if (h < 0 || h >= 16)
            return 0;
        r = std::move(fake_wr::table()[h]);
    }
    // An empty slot gives 0, so closing a handle twice fails the second time.
    return r != nullptr;
}

FAKE_EXPORT wr_vendor_bool SetPower(wr_vendor_handle h, wr_vendor_bool on)
{
    fake::log("%s SetPower %d", FAKE_WR_MODEL, on);
    // allowed() accepts a null receiver, hence the separate check for an open handle. The power
    // state itself is not stored.
    return fake_wr::allowed(fake_wr::at(h), "SetPower") && fake_wr::at(h) != nullptr;
}
// Reports power on for any handle, whatever SetPower was given.
FAKE_EXPORT wr_vendor_bool GetPower(wr_vendor_handle, wr_vendor_bool* on)
{
    *on = 1;
    return 1;
}

FAKE_EXPORT wr_vendor_bool SetCallbacks(wr_vendor_handle h, const wr_vendor_callbacks* callbacks, uintptr_t user)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    // Only the stream callback decides the word: a table with just a playback callback is logged
    // as "cleared".
    fake::log("%s SetCallbacks %s", FAKE_WR_MODEL, callbacks && callbacks->entries[1] ? "set" : "cleared");
    if (!r || !fake_wr::allowed(r, "SetCallbacks"))
        return 0;
    // The thread reads table and user without a lock, so it is stopped before they change.
    // Delivery does not resume by itself; a new start is needed.
    r->thread.stop();
    r->table = callbacks ? *callbacks : wr_vendor_callbacks{};
    r->user = user;
    return 1;
}

FAKE_EXPORT wr_vendor_bool SetAttenuator(wr_vendor_handle h, uint32_t value)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    fake::log("%s SetAttenuator %u", FAKE_WR_MODEL, value);
    if (!r || !fake_wr::allowed(r, "SetAttenuator"))
        return 0;
    r->attenuator = value;
    return 1;
}
// A scripted att_reading wins over the stored value. Without one, a setting of 10 reads back as 30
// on g31ddc and as 10 elsewhere.
FAKE_EXPORT wr_vendor_bool GetAttenuator(wr_vendor_handle h, uint32_t* value)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    if (!r || !fake_wr::allowed(r, "GetAttenuator"))
        return 0;
    // The G31DDC reads its attenuator back in thirds of a dB.
    const uint32_t scale = std::string(FAKE_WR_MODEL) == "g31ddc" ? 3 : 1;
    *value = static_cast<uint32_t>(r->script.number("att_reading", r->attenuator * scale));
    return 1;
}

// Defines the exported setter and getter of one switch. The function names are also turned into
// the strings that the log and the refuse lists use.
#define FAKE_SWITCH(set_name, get_name, which)                                                    \
    FAKE_EXPORT wr_vendor_bool set_name(wr_vendor_handle h, wr_vendor_bool on)                    \
    {                                                                                             \
        return fake_wr::set_switch(h, fake_wr::which, on, #set_name);                             \
    }                                                                                             \
    FAKE_EXPORT wr_vendor_bool get_name(wr_vendor_handle h, wr_vendor_bool* on)                   \
    {                                                                                             \
        return fake_wr::get_switch(h, fake_wr::which, on, #get_name);                             \
    }
FAKE_SWITCH(SetPreamplifier, GetPreamplifier, PREAMP)
FAKE_SWITCH(SetMWFilter, GetMWFilter, MW_FILTER)
FAKE_SWITCH(SetADCNoiseBlanker, GetADCNoiseBlanker, NOISE_BLANKER)
FAKE_SWITCH(SetInverted, GetInverted, INVERTED)
FAKE_SWITCH(SetExternalReference, GetExternalReference, EXTERNAL_REFERENCE)
FAKE_SWITCH(SetLED, GetLED, LED)
FAKE_EXPORT wr_vendor_bool SetDithering(wr_vendor_handle h, wr_vendor_bool on)
{
    // Written out instead of using the macro, because the macro would define the getter too, and
    // some builds leave that one out.
    return fake_wr::set_switch(h, fake_wr::DITHER, on, "SetDithering");
}
#ifndef FAKE_WITHOUT_GetDithering
// With the build flag set the symbol is absent from the library, so a lookup by name finds
// nothing.
FAKE_EXPORT wr_vendor_bool GetDithering(wr_vendor_handle h, wr_vendor_bool* on)
{
    return fake_wr::get_switch(h, fake_wr::DITHER, on, "GetDithering");
}
#endif
#undef FAKE_SWITCH

#ifndef FAKE_WITHOUT_IsExternalReferenceSupported
// Answers yes unless the script says external_reference=0, and can be left out of a build like
// GetDithering.
FAKE_EXPORT wr_vendor_bool IsExternalReferenceSupported(wr_vendor_handle h, wr_vendor_bool* supported)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    if (!r || !fake_wr::allowed(r, "IsExternalReferenceSupported"))
        return 0;
    *supported = static_cast<wr_vendor_bool>(r->script.number("external_reference", 1));
    return 1;
}
#endif

// The receiver widens the band to its 500 kHz filter grid.
FAKE_EXPORT wr_vendor_bool SetPreselectors(wr_vendor_handle h, uint32_t low, uint32_t high)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    fake::log("%s SetPreselectors %u %u", FAKE_WR_MODEL, low, high);
    if (!r || !fake_wr::allowed(r, "SetPreselectors"))
        return 0;
    // The lower edge rounds down and the upper one up: 1200000 to 1700000 becomes 1000000 to
    // 2000000. Edges already on the grid stay put.
    r->low = low / 500000 * 500000;
    r->high = (high + 499999) / 500000 * 500000;
    return 1;
}
FAKE_EXPORT wr_vendor_bool GetPreselectors(wr_vendor_handle h, uint32_t* low, uint32_t* high)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    if (!r || !fake_wr::allowed(r, "GetPreselectors"))
        return 0;
    *low = r->low;
    *high = r->high;
    return 1;
}

// The front end's first placement settles fe_settle Hz off the asked
// frequency; later moves (and 0) are exact.
FAKE_EXPORT wr_vendor_bool SetFrontEndFrequency(wr_vendor_handle h, uint64_t hz)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    fake::log("%s SetFrontEndFrequency %llu", FAKE_WR_MODEL, static_cast<unsigned long long>(hz));
    if (!r || !fake_wr::allowed(r, "SetFrontEndFrequency"))
        return 0;
    // A move to 0 does not count as the placement, so the next nonzero frequency is still shifted.
    const bool first = hz != 0 && !r->placed;
    r->placed = r->placed || first;
    // Added as signed numbers, so fe_settle may be negative: 10000000 with -500 settles at
    // 9999500.
    r->front_end = first ? static_cast<uint64_t>(static_cast<int64_t>(hz) + r->script.number("fe_settle", 0)) : hz;
    return 1;
}
FAKE_EXPORT wr_vendor_bool GetFrontEndFrequency(wr_vendor_handle h, uint64_t* hz)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    if (!r || !fake_wr::allowed(r, "GetFrontEndFrequency"))
        return 0;
    *hz = r->front_end;
    return 1;
}

// Accepts only the exact record size of the model, which also meets the precondition of
// write_info.
FAKE_EXPORT wr_vendor_bool GetDeviceInfo(wr_vendor_handle h, void* info, uint32_t size)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    if (!r || !fake_wr::allowed(r, "GetDeviceInfo") || size != fake_wr::layout().size)
        return 0;
    fake_wr::write_info(r->script, static_cast<uint8_t*>(info), size);
    return 1;
}

// Bypasses the refuse lists and the unplugged state, and does nothing for a handle that is not
// open.
FAKE_EXPORT void fake_winradio_deliver(wr_vendor_handle h, const void* buffer, uint32_t count, uint32_t bits)
{
    if (fake_wr::Receiver* r = fake_wr::at(h))
        fake_wr::stream(r, buffer, count, bits);
}

// The playback callback's answer for a buffer to fill.
FAKE_EXPORT int fake_winradio_playback(wr_vendor_handle h, void* buffer, uint32_t count, uint32_t bits)
{
    fake_wr::Receiver* r = fake_wr::at(h);
    // Gives 1 for a filled buffer, 0 when the callback refuses or is missing, and -1 when the
    // handle is not open.
    return r ? fake_wr::fill_playback(r, buffer, count, bits) : -1;
}
