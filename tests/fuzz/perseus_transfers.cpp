// Perseus transfers and EEPROM records through the receiver core over a
// scripted USB layer: the input's first 12 bytes are the receiver's product
// record, the next picks the ring size, then steps of an operation byte, a
// 16-bit length and that many bytes: a transfer of those bytes delivered as
// the USB event thread would, a read in a format and count of the input's
// choosing, a statistics query, a stop and start.
#include "fuzz_support.h"

#include "../drivers/scripted_perseus.h"

#include <cstring>
#include <vector>

namespace {
eeprom_prodid g_record;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 13)
        return 0;
    std::memcpy(&g_record, data, sizeof g_record);
    ScriptedPerseus scripted;
    perseus_usb_api api = scripted_api();
    api.get_product_id = [](perseus_descr*, eeprom_prodid* p) {
        *p = g_record;
        return 0;
    };
    api.is_preserie = [](perseus_descr*, int* p) {
        const int preserie = g_record.prodcode != PERSEUS_PRODUCT_CODE;
        if (p)
            *p = preserie;
        return preserie ? -26 : 0;
    };
    perseus_core_set_usb_api(&api);
    perseus_core_info info[2];
    if (perseus_core_enumerate(info, 2) != 1 || std::strlen(info[0].label) >= sizeof info[0].label)
        __builtin_trap();
    perseus_core_options options{nullptr, 0, uint64_t(4096) << (data[12] % 8)};
    perseus_core_device* dev = nullptr;
    if (perseus_core_open(&options, &dev) != 0)
        __builtin_trap();
    perseus_core_start(dev);
    std::vector<float> out(2 * 8192);
    size_t at = 13;
    while (at + 3 <= size) {
        const uint8_t op = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        switch (op % 4) {
        case 0:
            if (scripted.usb.callback)
                scripted.usb.callback(const_cast<uint8_t*>(bytes), static_cast<int>(length), scripted.usb.extra);
            break;
        case 1: {
            uint64_t report[2];
            const int count = length ? 1 + (bytes[0] | (length > 1 ? bytes[1] << 8 : 0)) % 8192 : 1;
            const int n = perseus_core_read(dev, out.data(), count, op / 4 % 3, 0, report);
            if (n > count)
                __builtin_trap();
            break;
        }
        case 2: {
            perseus_core_stats stats{};
            perseus_core_get_stats(dev, &stats);
            if (stats.ring_usage_percent < 0 || stats.ring_usage_percent > 100)
                __builtin_trap();
            break;
        }
        default:
            perseus_core_stop(dev);
            perseus_core_start(dev);
            break;
        }
    }
    perseus_core_close(dev);
    return 0;
}
