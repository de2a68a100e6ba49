// The MWLIST database file: the input is the file's bytes. A load either
// fails whole or files every record under its channel in exact-frequency
// order.
#include "fuzz_support.h"

#include "stations/turtle_container.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::scratch();
    static turtle_container::TurtleContainer db;
    const bool loaded = db.load_text(std::string(fuzz::text(data, size)));
    if (loaded != db.load_successful())
        __builtin_trap();
    std::size_t filed = 0;
    for (const double channel : *db.get_frequencies()) {
        const auto entries = db.get_entries(channel);
        if (entries->empty())
            __builtin_trap();
        for (std::size_t i = 0; i < entries->size(); ++i)
            if ((*entries)[i]->frequency_norm != channel
                || (i > 0 && (*entries)[i - 1]->frequency_exact > (*entries)[i]->frequency_exact))
                __builtin_trap();
        filed += entries->size();
    }
    // a channel the file does not hold: none when loaded, the failure's note otherwise
    const auto& channels = *db.get_frequencies();
    double absent = -1;
    while (std::find(channels.begin(), channels.end(), absent) != channels.end())
        absent -= 1;
    if (filed != db.line_count() || db.get_entries(absent)->empty() == !loaded)
        __builtin_trap();
    return 0;
}
