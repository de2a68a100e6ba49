// The output stage's view of an audio record from the processing stage: the
// bytes of the record's binary value. A record is refused (the wrong shape,
// or a count beyond the block's bounds) or taken whole, and a record taken comes back from
// its fields byte for byte, the header's unused bytes aside.
#include "fuzz_support.h"

#include "radio/radio_messages.h"
#include "runtime/record_reader.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace rm = radio_messages;
    const rm::Record record =
        rm::Record::binary(std::vector<std::uint8_t>(data, data + size), rm::AUDIO_RECORD_SUBTYPE);
    rm::AudioBlock block;
    try {
        block = rm::from_record<rm::AudioBlock>(record);
    } catch (const record_reader::WrongShape&) {
        return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const auto again = rm::to_record(block).get_binary();
    constexpr std::size_t unused_from = 42, unused_to = 48;
    if (again.size() != size || std::memcmp(again.data(), data, unused_from) != 0 ||
        std::memcmp(again.data() + unused_to, data + unused_to, size - unused_to) != 0)
        std::abort();
    return 0;
}
