// The AOKI schedule file: the input is the file's bytes. A load either fails
// whole or files every station line under its channel; each channel builds
// records of that channel in frequency order, the same list when asked
// again, and a line's fields always lie within the line.
#include "fuzz_support.h"

#include "stations/aoki_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::scratch();
    static aoki_container::_AOKIContainer db;
    const std::string_view input = fuzz::text(data, size);
    const bool loaded = db.load_text(std::string(input));
    const auto frequencies = db.get_frequencies();
    if (loaded != db.load_successful() || loaded == frequencies->empty())
        __builtin_trap();
    for (const double channel : *frequencies) {
        const auto entries = db.get_entries(channel);
        for (std::size_t i = 0; i < entries->size(); ++i)
            if ((*entries)[i]->frequency_norm != channel
                || (i > 0 && (*entries)[i - 1]->frequency_exact > (*entries)[i]->frequency_exact))
                __builtin_trap();
        if (db.get_entries(channel) != entries)
            __builtin_trap();
    }
    // every field is a piece of its line
    const auto line = input.substr(0, std::min<std::size_t>(input.find('\n'), 400));
    const auto f = aoki_container::_split_line(line);
    for (const std::string_view field : {f.frequency, f.flag, f.station, f.times, f.days, f.language, f.power,
                                         f.azimuth, f.location, f.itu, f.remarks})
        if (!field.empty() && (field.data() < line.data() || field.data() + field.size() > line.data() + line.size()))
            __builtin_trap();
    return 0;
}
