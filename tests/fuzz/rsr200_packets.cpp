// RSR200 packets and replies: the input is a layout byte, then steps of an
// operation byte, a 16-bit length and that many bytes: a completed read of
// packets (status trailer, reply tag and reply inside), a read of frames in
// a format and capacity of the input's choosing, an output map, a status
// query. A small ring makes overruns and wrapped frames common.
#include "fuzz_support.h"

#include "rsr200_core.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    rsr200_device* dev = rsr200_open_detached(8192u << (data[0] & 3));
    rsr200_set_stream_format(dev, (data[0] & 4) ? 2 : 1, (data[0] & 8) ? 24 : 16);
    std::vector<float> out_a(2 * 4096), out_b(2 * 4096);
    void* buffers[] = {out_a.data(), out_b.data()};
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t op = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        switch (op % 4) {
        case 0: {
            // Packets repeat the bytes given up to the length of a read.
            std::vector<uint8_t> read(length ? 4096 * (1 + length % 4) : 0);
            for (size_t i = 0; i < read.size(); ++i)
                read[i] = bytes[i % length];
            rsr200_process_read(dev, read.data(), static_cast<uint32_t>(read.size()));
            break;
        }
        case 1: {
            rsr200_read_info info{};
            const int capacity = length ? 1 + (bytes[0] | (length > 1 ? bytes[1] << 8 : 0)) % 4096 : 1;
            rsr200_read(dev, buffers, capacity, op / 4 % 4, 0, length > 2 && (bytes[2] & 1) ? &info : nullptr);
            break;
        }
        case 2: {
            const int map[2] = {length ? bytes[0] % 4 - 1 : 0, length > 1 ? bytes[1] % 4 - 1 : 1};
            rsr200_set_output_map(dev, map, length > 2 ? 1 + bytes[2] % 2 : 1);
            break;
        }
        default: {
            rsr200_status status{};
            rsr200_get_status(dev, &status);
            if (!(status.temperature >= 0.0 && status.temperature <= 127.0) || status.ring_usage < 0 ||
                status.ring_usage > 100)
                __builtin_trap();
            break;
        }
        }
    }
    rsr200_close(dev);
    return 0;
}
