// The ILGRadio list file: the input is the file's bytes. Every filed channel
// is built, and answers the same records when asked again.
#include "fuzz_support.h"

#include "stations/ilgradio_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::scratch();
    static ilgradio_container::ILGRadioContainer db("A");
    const bool loaded = db.load_text(std::string(fuzz::text(data, size)));
    if (loaded == db.get_frequencies()->empty())
        __builtin_trap();
    for (const double channel : *db.get_frequencies()) {
        const auto entries = db.get_entries(channel);
        for (const auto& record : *entries)
            if (record->frequency_norm != channel)
                __builtin_trap();
        if (db.get_entries(channel) != entries)
            __builtin_trap();
    }
    return 0;
}
