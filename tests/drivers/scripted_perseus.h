// A scripted USB layer under the Perseus receiver core: receivers that are
// always there, every call recorded, and the stream's callback kept so that a
// test delivers transfers itself.
#pragma once

#include "perseus_core.h"

#include <cstring>
#include <string>
#include <vector>

// The USB layer as the core sees it: two receivers, every call recorded,
// the stream's callback kept so that a test delivers transfers itself.
struct ScriptedUsb {
    std::vector<std::string> calls;
    perseus_descr descriptors[2];
    int receivers = 1;
    int packet_size = 512;
    int fail_tuning = 0;
    perseus_input_callback callback = nullptr;
    void* extra = nullptr;
};
inline ScriptedUsb* g_usb = nullptr;

inline perseus_usb_api scripted_api()
{
    perseus_usb_api api{};
    api.init = [] { return g_usb->receivers; };
    api.exit = [] { return 0; };
    api.open = [](int i) -> perseus_descr* { return i < g_usb->receivers ? &g_usb->descriptors[i] : nullptr; };
    api.close = [](perseus_descr*) { return 0; };
    api.firmware_download = [](perseus_descr*, const char*) { return 0; };
    api.firmware_reload = [](perseus_descr*) { return 0; };
    api.get_data_packet_size = [](perseus_descr*) { return g_usb->packet_size; };
    api.get_product_id = [](perseus_descr* d, eeprom_prodid* p) {
        *p = eeprom_prodid{};
        p->sn = static_cast<uint16_t>(100 + d->index);
        p->prodcode = 0x8014;
        return 0;
    };
    api.is_preserie = [](perseus_descr*, int* p) {
        if (p)
            *p = 0;
        return 0;
    };
    api.set_sampling_rate = [](perseus_descr*, int rate) {
        g_usb->calls.push_back("rate " + std::to_string(rate));
        return 0;
    };
    api.set_ddc_center_freq = [](perseus_descr*, double hz, int presel) {
        g_usb->calls.push_back("tune " + std::to_string(static_cast<long long>(hz)) + " " + std::to_string(presel));
        return g_usb->fail_tuning ? -22 : 0;
    };
    api.set_attenuator_in_db = [](perseus_descr*, int db) {
        g_usb->calls.push_back("att " + std::to_string(db));
        return 0;
    };
    api.set_adc = [](perseus_descr*, int dither, int preamp) {
        g_usb->calls.push_back("adc " + std::to_string(dither) + " " + std::to_string(preamp));
        return 0;
    };
    api.start_async_input = [](perseus_descr*, uint32_t, perseus_input_callback cb, void* extra) {
        g_usb->callback = cb;
        g_usb->extra = extra;
        return 0;
    };
    api.stop_async_input = [](perseus_descr*) {
        g_usb->callback = nullptr;
        return 0;
    };
    api.errorstr = [] { return "scripted failure"; };
    api.last_error = [] { return 0; };
    return api;
}


// Installs the scripted layer for the life of the object.
class ScriptedPerseus {
public:
    ScriptedPerseus()
    {
        g_usb = &usb;
        for (int i = 0; i < 2; ++i)
            usb.descriptors[i].index = i;
        api_ = scripted_api();
        perseus_core_set_usb_api(&api_);
    }
    ~ScriptedPerseus()
    {
        perseus_core_set_usb_api(nullptr);
        g_usb = nullptr;
    }
    // One transfer of `samples` samples whose I is v and Q is -v, as 24 bits each.
    void deliver(int samples, uint32_t v = 1)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(samples) * 6);
        const uint32_t q = (0x1000000u - v) & 0xFFFFFF;
        const uint8_t b[6] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(q), uint8_t(q >> 8), uint8_t(q >> 16)};
        for (int s = 0; s < samples; ++s)
            std::memcpy(&bytes[static_cast<size_t>(s) * 6], b, 6);
        usb.callback(bytes.data(), static_cast<int>(bytes.size()), usb.extra);
    }

    ScriptedUsb usb;

private:
    perseus_usb_api api_{};
};
