// Binary frames as a receiver reads them: decode_frame, and a frame with an
// object meta made again from its fields decodes to the same.
#include "fuzz_support.h"

#include "remote/remote_protocol.h"

#include <cstring>

namespace rp = remote_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rp::Frame frame;
    try {
        frame = rp::decode_frame(fuzz::text(data, size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (!frame.meta.is_object() || frame.meta.empty())
        return 0;
    const rp::Frame again = rp::decode_frame(rp::encode_frame(frame.frame_type, frame.stream, frame.sequence, frame.meta,
                                                              frame.payload, frame.flags, frame.pc_time));
    if (again.frame_type != frame.frame_type || again.flags != frame.flags || again.stream != frame.stream
        || again.sequence != frame.sequence || std::memcmp(&again.pc_time, &frame.pc_time, sizeof(double)) != 0
        || !rp::detail::json_equal(again.meta, frame.meta) || again.payload != frame.payload)
        std::abort();
    return 0;
}
